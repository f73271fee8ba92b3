// Components depend only downward: every #include of another component's header under src/ must
// be of a component that the including component's CMake DEPS name.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The DEPS of each component's movra_component(...) call.
std::map<std::string, std::set<std::string>> declared_deps(const fs::path& src) {
    std::map<std::string, std::set<std::string>> deps;
    static const std::regex call(R"(movra_component\(\s*(\w+)([^)]*)\))");
    for (const auto& entry : fs::directory_iterator(src)) {
        const fs::path cmake = entry.path() / "CMakeLists.txt";
        if (!fs::exists(cmake)) continue;
        const std::string text = read(cmake);
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            auto& named = deps[(*it)[1]];
            std::istringstream words((*it)[2]);
            bool in_deps = false;
            for (std::string word; words >> word;) {
                if (word == "DEPS" || word == "LIBS" || word == "SUBDIRS")
                    in_deps = word == "DEPS";
                else if (in_deps)
                    named.insert(word);
            }
        }
    }
    return deps;
}

// "component/file.hpp -> other" for each include that the DEPS do not allow.
std::vector<std::string> layering_faults(const fs::path& src) {
    const auto deps = declared_deps(src);
    static const std::regex include(R"(^\s*#\s*include\s*"(\w+)/[^"]+")");
    std::vector<std::string> faults;
    for (const auto& [component, allowed] : deps) {
        for (const auto& entry : fs::recursive_directory_iterator(src / component)) {
            if (!entry.is_regular_file()) continue;
            std::istringstream lines(read(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                if (target == component || allowed.contains(target)) continue;
                faults.push_back(fs::relative(entry.path(), src).generic_string() + " -> " + target);
            }
        }
    }
    return faults;
}

// Folders inside a component whose sources its CMake file builds neither through SUBDIRS nor by
// naming them: sources there would be left out of the library without a word.
std::vector<std::string> unbuilt_folders(const fs::path& src) {
    std::vector<std::string> unbuilt;
    for (const auto& component : fs::directory_iterator(src)) {
        const fs::path cmake = component.path() / "CMakeLists.txt";
        if (!fs::exists(cmake)) continue;
        const std::string text = read(cmake);
        std::set<std::string> subdirs;
        static const std::regex call(R"(SUBDIRS((?:\s+[a-z_]+)+))");
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            std::istringstream words((*it)[1]);
            for (std::string word; words >> word;) subdirs.insert(word);
        }
        for (const auto& folder : fs::directory_iterator(component.path())) {
            if (!folder.is_directory()) continue;
            const std::string name = folder.path().filename().string();
            bool has_sources = false;
            for (const auto& file : fs::directory_iterator(folder.path()))
                has_sources = has_sources || file.path().extension() == ".cpp";
            if (has_sources && !subdirs.contains(name) && text.find(name + "/") == std::string::npos)
                unbuilt.push_back(fs::relative(folder.path(), src).generic_string());
        }
    }
    return unbuilt;
}

TEST(Layering, EveryIncludeIsOfADeclaredDependency) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    ASSERT_FALSE(declared_deps(src).empty());
    EXPECT_THAT(layering_faults(src), testing::IsEmpty());
    EXPECT_THAT(unbuilt_folders(src), testing::IsEmpty());
}

// The HTTP layer serves any program: it knows nothing of the studio above it.
TEST(Layering, TheHttpLayerNamesNoStudioHeader) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    const auto deps = declared_deps(src);
    ASSERT_TRUE(deps.contains("http"));
    EXPECT_FALSE(deps.at("http").contains("studio"));
    EXPECT_THAT(deps.at("http"), testing::IsSubsetOf(std::set<std::string>{"json", "text"}));
}

// The check itself: a folder where one component reaches past its DEPS.
TEST(Layering, FindsAnIncludeOutsideTheDeps) {
    const movra::test::TempDir root("movra-layering");
    root.write("low/CMakeLists.txt", "movra_component(low LIBS PkgConfig::X)
");
    root.write("high/CMakeLists.txt", "movra_component(high DEPS low)
");
    root.write("low/a.hpp", "#include \"low/b.hpp\"
#include <vector>
");
    root.write("low/b.cpp", "  #include \"high/c.hpp\"
");
    root.write("high/c.hpp", "#include \"low/a.hpp\"
#include \"high/d.hpp\"
");
    EXPECT_THAT(layering_faults(root.root()), testing::ElementsAre("low/b.cpp -> high"));
    // A subfolder of sources that the component's CMake file does not build.
    root.write("high/CMakeLists.txt", "movra_component(high SUBDIRS built DEPS low)
");
    root.write("high/built/e.cpp", "#include \"low/a.hpp\"
");
    root.write("high/forgotten/f.cpp", "#include \"high/c.hpp\"
");
    EXPECT_THAT(unbuilt_folders(root.root()), testing::ElementsAre("high/forgotten"));
    EXPECT_THAT(layering_faults(root.root()), testing::ElementsAre("low/b.cpp -> high"));
}

}  // namespace
