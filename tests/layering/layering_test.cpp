// Components depend only downward: every #include of another component's header under src/ must
// be of a component that the including component's CMake DEPS name. Inside a component, its
// SUBDIRS are layers, lowest first: a folder includes only itself and the folders before it. The
// studio's session changes only through its own operations, in studio/state/: no code above
// assigns a member of the session or of its open source.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// The words after `keyword` (DEPS, LIBS or SUBDIRS) of each component's movra_component(...)
// call, in the order written.
std::map<std::string, std::vector<std::string>> declared(const fs::path& src, std::string_view keyword) {
    std::map<std::string, std::vector<std::string>> named;
    static const std::regex call(R"(movra_component\(\s*(\w+)([^)]*)\))");
    for (const auto& entry : fs::directory_iterator(src)) {
        const fs::path cmake = entry.path() / "CMakeLists.txt";
        if (!fs::exists(cmake)) continue;
        const std::string text = read(cmake);
        for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
            auto& words_of = named[(*it)[1]];
            std::istringstream words((*it)[2]);
            bool in_list = false;
            for (std::string word; words >> word;) {
                if (word == "DEPS" || word == "LIBS" || word == "SUBDIRS")
                    in_list = word == keyword;
                else if (in_list)
                    words_of.push_back(word);
            }
        }
    }
    return named;
}

// The DEPS of each component's movra_component(...) call.
std::map<std::string, std::set<std::string>> declared_deps(const fs::path& src) {
    std::map<std::string, std::set<std::string>> deps;
    for (auto& [component, words] : declared(src, "DEPS")) deps[component] = {words.begin(), words.end()};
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

// The SUBDIRS of each component's movra_component(...) call, in the order written: lowest first.
std::map<std::string, std::vector<std::string>> declared_layers(const fs::path& src) { return declared(src, "SUBDIRS"); }

// "component/folder/file.hpp -> component/other", sorted, for each include of a folder of the
// same component that comes after the including folder in its SUBDIRS.
std::vector<std::string> folder_faults(const fs::path& src) {
    static const std::regex include(R"(^\s*#\s*include\s*"(\w+)/(\w+)/[^"]+")");
    std::vector<std::string> faults;
    for (const auto& [component, layers] : declared_layers(src)) {
        for (std::size_t rank = 0; rank < layers.size(); ++rank) {
            const fs::path folder = src / component / layers[rank];
            if (!fs::is_directory(folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                std::istringstream lines(read(entry.path()));
                for (std::string line; std::getline(lines, line);) {
                    std::smatch m;
                    if (!std::regex_search(line, m, include) || m[1] != component) continue;
                    const auto target = std::find(layers.begin(), layers.end(), m[2].str());
                    if (target == layers.end() || static_cast<std::size_t>(target - layers.begin()) <= rank) continue;
                    faults.push_back(fs::relative(entry.path(), src).generic_string() + " -> " + component + "/" + *target);
                }
            }
        }
    }
    std::sort(faults.begin(), faults.end());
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

// The data members of `class Session` and `struct OpenSource` in studio/state/studio.hpp.
std::set<std::string> session_members(const fs::path& src) {
    const std::string text = read(src / "studio/state/studio.hpp");
    static const std::regex member(R"(^    (?:mutable\s+)?[\w:<>,\s\*&]+?[\s>\*&](\w+)\s*(?:=[^=;]*|\{[^;]*\})?;)");
    std::set<std::string> members;
    for (std::string_view opening : {"class Session {", "struct OpenSource {"}) {
        const std::size_t from = text.find(opening);
        if (from == std::string::npos) continue;
        std::istringstream lines(text.substr(from, text.find("\n};", from) - from));
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (line.find('(') == std::string::npos && std::regex_search(line, m, member)) members.insert(m[1]);
        }
    }
    return members;
}

// "file:line" of each change of a session's or open source's member (assigned, counted up or down,
// or changed by a container's or optional's own call) outside studio/state/, reached from a name
// `session` or `source`.
std::vector<std::string> session_writes_outside_state(const fs::path& src) {
    const std::set<std::string> members = session_members(src);
    static const std::regex change(
        R"(\b(?:session|source)((?:\s*(?:\.|->)\s*\w+)+)\s*(?:(?:[-+*/|&^]|<<|>>)?=(?!=)|\+\+|--|(?:\.|->)\s*(?:reset|clear|emplace|emplace_back|push_back|pop_back|resize|insert|erase|swap|assign)\s*\())");
    static const std::regex exchanged(R"(std::exchange\(\s*(?:session|source)((?:\s*(?:\.|->)\s*\w+)+))");
    static const std::regex first_name(R"(^\s*(?:\.|->)\s*(\w+))");
    std::vector<std::string> faults;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), src).generic_string();
        if (relative.starts_with("studio/state/")) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".hpp") continue;
        std::istringstream lines(read(entry.path()));
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            for (const std::regex* pattern : {&change, &exchanged}) {
                for (std::sregex_iterator it(line.begin(), line.end(), *pattern), end; it != end; ++it) {
                    const std::string chain = (*it)[1];
                    std::smatch name;
                    if (std::regex_search(chain, name, first_name) && members.contains(name[1]))
                        faults.push_back(relative + ":" + std::to_string(number));
                }
            }
        }
    }
    std::sort(faults.begin(), faults.end());
    faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
    return faults;
}

TEST(Layering, EveryIncludeIsOfADeclaredDependency) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    ASSERT_FALSE(declared_deps(src).empty());
    EXPECT_THAT(layering_faults(src), testing::IsEmpty());
    EXPECT_THAT(unbuilt_folders(src), testing::IsEmpty());
}

// The studio's request records live in api/ alone: the state and the workbench below it keep and
// take plain records.
TEST(Layering, TheStudiosFoldersIncludeOnlyDownward) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    const auto layers = declared_layers(src);
    ASSERT_TRUE(layers.contains("studio"));
    EXPECT_THAT(layers.at("studio"), testing::ElementsAre("state", "workbench", "api"));
    EXPECT_THAT(folder_faults(src), testing::IsEmpty());
}

// The session's own operations change it: the workbench and the routes read the request, call them
// and answer.
TEST(Layering, NoMemberOfTheSessionIsAssignedOutsideItsState) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    EXPECT_THAT(session_members(src), testing::IsSupersetOf({"source", "radio", "devices", "lines", "draft", "recording"}));
    EXPECT_THAT(session_writes_outside_state(src), testing::IsEmpty());
}

// The HTTP layer serves any program: it knows nothing of the studio above it.
TEST(Layering, TheHttpLayerNamesNoStudioHeader) {
    const fs::path src = MOVRA_SOURCE_DIR "/src";
    const auto deps = declared_deps(src);
    ASSERT_TRUE(deps.contains("http"));
    EXPECT_FALSE(deps.at("http").contains("studio"));
    EXPECT_THAT(deps.at("http"), testing::IsSubsetOf(std::set<std::string>{"json", "os", "text"}));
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
    // A subfolder of sources that the component's CMake file does not build.
    root.write("high/CMakeLists.txt", "movra_component(high SUBDIRS built DEPS low)\n");
    root.write("high/built/e.cpp", "#include \"low/a.hpp\"\n");
    root.write("high/forgotten/f.cpp", "#include \"high/c.hpp\"\n");
    EXPECT_THAT(unbuilt_folders(root.root()), testing::ElementsAre("high/forgotten"));
    EXPECT_THAT(layering_faults(root.root()), testing::ElementsAre("low/b.cpp -> high"));
}

// The check itself: includes planted upward between the folders of one component.
TEST(Layering, FindsAnIncludeOfALaterFolder) {
    const movra::test::TempDir root("movra-layering");
    root.write("low/CMakeLists.txt", "movra_component(low)\n");
    root.write("low/api/x.hpp", "\n");
    root.write("top/CMakeLists.txt", "movra_component(top SUBDIRS state workbench api DEPS low)\n");
    root.write("top/state/a.hpp", "#include \"top/state/b.hpp\"\n#include \"low/api/x.hpp\"\n#include \"top/api/r.hpp\"\n");
    root.write("top/state/b.hpp", "#include <vector>\n");
    root.write("top/state/deep/c.cpp", " # include \"top/workbench/w.hpp\"\n");
    root.write("top/workbench/w.hpp", "#include \"top/state/a.hpp\"\n#include \"top/workbench/v.hpp\"\n");
    root.write("top/workbench/w.cpp", "#include \"top/workbench/w.hpp\"\n#include \"top/api/r.hpp\"\n");
    root.write("top/api/r.cpp", "#include \"top/api/r.hpp\"\n#include \"top/workbench/w.hpp\"\n#include \"top/state/a.hpp\"\n");
    root.write("top/top.cpp", "#include \"top/api/r.hpp\"\n");
    EXPECT_THAT(folder_faults(root.root()),
                testing::ElementsAre("top/state/a.hpp -> top/api", "top/state/deep/c.cpp -> top/workbench",
                                     "top/workbench/w.cpp -> top/api"));
    // The folders of another component are not this one's layers; between components the DEPS hold.
    EXPECT_THAT(layering_faults(root.root()), testing::IsEmpty());
}

// The check itself: changes of the session planted above its state, beside reads and look-alikes.
TEST(Layering, FindsASessionMemberAssignedOutsideTheState) {
    const movra::test::TempDir root("movra-layering");
    root.write("studio/state/studio.hpp",
               "struct OpenSource {\n    std::optional<std::string> draft;\n    bool recording = false;\n"
               "    SourceLines lines;  // the lines\n    const capture::Header* header() const;\n};\n"
               "class Session {\npublic:\n    std::optional<OpenSource> source;\n    std::string radio = \"off\";\n"
               "    std::uint64_t elapsed_ms() const;\n};\n");
    root.write("studio/state/session.cpp", "void f(Session& session) { session.radio = \"on\"; }\n");
    root.write("studio/api/a.cpp",
               "void a(Session& session, OpenSource& source, Info& info) {\n"
               "    if (session.radio == \"on\") return;\n"
               "    session.source->draft = \"x\";\n"
               "    info.radio = session.radio;\n"
               "    source.lines.push_back(line);\n"
               "    session.source.reset();\n"
               "    out = std::exchange(session.source->lines, {});\n"
               "    session.record_line(line);\n"
               "    source.recording != true;\n"
               "}\n");
    root.write("studio/workbench/w.cpp", "void w(OpenSource& source) { source.recording = true; source.name = 1; }\n");
    EXPECT_THAT(session_members(root.root()), testing::ElementsAre("draft", "lines", "radio", "recording", "source"));
    EXPECT_THAT(session_writes_outside_state(root.root()),
                testing::ElementsAre("studio/api/a.cpp:3", "studio/api/a.cpp:5", "studio/api/a.cpp:6", "studio/api/a.cpp:7",
                                     "studio/workbench/w.cpp:1"));
}

}  // namespace
