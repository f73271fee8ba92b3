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
                if (word == "DEPS" || word == "LIBS")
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

TEST(Layering, EveryIncludeIsOfADeclaredDependency) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    ASSERT_FALSE(declared_deps(src).empty());
    EXPECT_THAT(layering_faults(src), testing::IsEmpty());
}

// The check itself: a folder where one component reaches past its DEPS.
TEST(Layering, FindsAnIncludeOutsideTheDeps) {
    const movra::test::TempDir root("movra-layering");
    root.write("low/CMakeLists.txt", "movra_component(low LIBS PkgConfig::X)\n");
    root.write("high/CMakeLists.txt", "movra_component(high DEPS low)\n");
    root.write("low/a.hpp", "#include \"low/b.hpp\"\n#include <vector>\n");
    root.write("low/b.cpp", "  #include \"high/c.hpp\"\n");
    root.write("high/c.hpp", "#include \"low/a.hpp\"\n#include \"high/d.hpp\"\n");
    EXPECT_THAT(layering_faults(root.root()), testing::ElementsAre("low/b.cpp -> high"));
}

}  // namespace
