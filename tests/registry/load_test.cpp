/*
 * Tests load_registry, which reads the fields and tables folders under a registry root, or a
 * FolderView laid over one. It gives either the bundle with its drafts, tolerances and
 * descriptions, or every problem found. Each test builds a temporary registry with
 * test::RegistryDir, writing field files, table files and fields.lock.json, and compares the
 * result or the exact problem texts. Problems come from field files, then the lock, then table
 * files, each group in file-name order; the core's own check speaks only when the files raised
 * nothing, and this order must hold across repeated and concurrent loads. yaml_files is tested
 * alone for which names it lists and how it sorts them.
 */
#include "registry/load.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/registry_dir.hpp"
#include "os/file.hpp"

namespace movra::registry {
namespace {

namespace fs = std::filesystem;
using test::FieldYaml;
using test::RegistryDir;

// A broadcast table of one power field; `fields` and `extra` replace or add to it.
std::string table_yaml(std::string_view id, std::string_view status = "experimental",
                       std::string_view fields = "\n  power: u16le[0]", std::string_view extra = "") {
    // id fills both the id and the name Bike <id>. fields follows fields: directly, so each
    // mapping must begin with a newline and two spaces, as the default power: u16le[0] does; extra
    // goes after one final newline.
    return fmt::format(
        "id: {}\nname: Bike {}\nreader: broadcast\nversion: 1\nstatus: {}\nprovenance: bench\n"
        "verified_on: [fw 1]\nmatch:\n  - manufacturer_id: 1\nstale_after_ms: 3000\nfields:{}\n{}",
        id, id, status, fields, extra);
}

// Returns the problems of a failed load, or an empty list on success, and checks along the way
// that a failure carries at least one problem.
std::vector<std::string> problems_of(const fs::path& root) {
    auto got = load_registry(root);
    if (got) return {};
    EXPECT_FALSE(got.error().empty());
    return got.error();
}

// Only names ending in exactly .yaml are kept: .yml, .YAML, .vectors.yaml, .more.vectors.yaml,
// .jsonl and the name holding byte 0xff are dropped, while .notes.yaml stays. Sorting is by bytes,
// so Z.yaml comes first. a-b.yaml precedes a.b.yaml because - is below ., and a.b.yaml precedes
// a.yaml because b is below y.
TEST(YamlFiles, ListsYamlNamesInByteOrder) {
    RegistryDir dir;
    for (auto name : {"a.yaml", "Z.yaml", "a-b.yaml", "a.b.yaml", "x.yml", "x.YAML", "x.vectors.yaml",
                      "x.more.vectors.yaml", "x.capture.jsonl", "x.notes.yaml", "bad\xff.yaml"})
        dir.write(fmt::format("tables/{}", name), "");
    // A folder named like a YAML file is still listed; reading it is left to the load, which
    // reports it.
    fs::create_directories(dir.root() / "tables" / "folder.yaml");
    auto files = yaml_files(dir.root() / "tables");
    ASSERT_TRUE(files.has_value());
    std::vector<std::string> names;
    for (const fs::path& p : *files) names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Z.yaml", "a-b.yaml", "a.b.yaml", "a.yaml", "folder.yaml", "x.notes.yaml"}));
    EXPECT_EQ((*files)[0], dir.root() / "tables" / "Z.yaml");
}

// RegistryDir gives empty fields and tables folders; loading them yields no fields, tables or
// drafts, and a bundle version of 1.
TEST(LoadRegistry, AnEmptyRegistryLoads) {
    RegistryDir dir;
    auto got = load_registry(dir.root());
    ASSERT_TRUE(got.has_value()) << ::testing::PrintToString(got.error());
    EXPECT_TRUE(got->bundle.fields.empty());
    EXPECT_TRUE(got->bundle.tables.empty());
    EXPECT_EQ(got->bundle.version, 1u);
    EXPECT_TRUE(got->drafts.empty());
}

TEST(LoadRegistry, AMissingRootIsTwoProblems) {
    fs::path root;
    {
        // The RegistryDir is destroyed at the end of the block, so root names a folder that no
        // longer exists.
        RegistryDir dir;
        root = dir.root();
    }
    std::string missing = os::os_error_text(ENOENT);
    // Each missing folder is its own problem, fields before tables, given by its display path and
    // the operating system's text for ENOENT.
    EXPECT_EQ(problems_of(root), (std::vector<std::string>{os::display_path(root / "fields") + ": " + missing,
                                                           os::display_path(root / "tables") + ": " + missing}));
}

TEST(LoadRegistry, AWholeRegistry) {
    RegistryDir dir;
    // The description's leading spaces and newline are trimmed in descriptions, and tolerance:
    // {abs: 5} reads as Tolerance{5, 0}.
    dir.field({.id = 7, .key = "power", .description = "  Power at the cranks.\n", .extra = "tolerance: {abs: 5}\n"});
    dir.field({.id = 3, .key = "cadence", .unit = "rpm", .type = "decimal", .decimals = "1"});
    // An id of 2^31 must load, so ids are not limited to the signed 32-bit range.
    dir.field({.id = 2147483648u, .key = "speed"});
    dir.table("a", table_yaml("a", "draft"));
    dir.table("a-b", table_yaml("a-b", "stable", "\n  cadence: u8[0]\n  speed: u8[1]"));
    // Neither this broken YAML nor the .jsonl file is read, because yaml_files does not list them.
    dir.write("tables/a.vectors.yaml", "not: [a table");
    dir.write("tables/a.capture.jsonl", "{}");
    auto got = load_registry(dir.root());
    ASSERT_TRUE(got.has_value()) << ::testing::PrintToString(got.error());

    std::vector<std::string> keys;
    for (const auto& f : got->bundle.fields) keys.push_back(f.key);
    // Fields come out sorted by key, not by their ids 3, 7 and 2^31.
    EXPECT_EQ(keys, (std::vector<std::string>{"cadence", "power", "speed"}));
    ASSERT_EQ(got->bundle.tables.size(), 2u);
    // Tables follow file-name byte order, a-b.yaml before a.yaml, though the id a sorts before
    // a-b. The draft table a still loads and is also listed in drafts.
    EXPECT_EQ(got->bundle.tables[0].id, "a-b");
    EXPECT_EQ(got->bundle.tables[1].id, "a");
    EXPECT_EQ(got->drafts, std::set<std::string>{"a"});
    EXPECT_EQ(got->tolerance("power"), (Tolerance{5, 0}));
    EXPECT_EQ(got->tolerance("cadence"), Tolerance{});
    EXPECT_EQ(got->descriptions.at("power"), "Power at the cranks.");
    EXPECT_EQ(got->descriptions.size(), 3u);
}

// Problems come in the order found: field files, then the lock, then table files.
TEST(LoadRegistry, EveryProblemInTheOrderFound) {
    // Expect eight problems. Files are read in name order, so beta, not alpha, gets the
    // repeated-id problem, and a YAML error is checked only by its prefix. power.yml is never
    // listed, the stable power field has no lock entry, and a folder named sub.yaml fails with the
    // text for EISDIR. Paths here are relative to the root.
    RegistryDir dir;
    dir.field({.id = 7, .key = "alpha"});
    dir.field({.id = 7, .key = "beta"});
    dir.field({.id = 9, .key = "gamma"}, "gamma.notes.yaml");
    dir.field({.id = 4, .key = "power", .tier = "stable"});
    dir.write("fields/broken.yaml", "id: [");
    dir.write("fields/latin1.yaml", "name: Caf\xe9\n");
    // A .yml name is not listed, so this text is never read.
    dir.write("fields/power.yml", "not listed");
    dir.table("bike", table_yaml("bike", "experimental", "\n  torque: u8[0]"));
    dir.table("other", table_yaml("renamed"));
    fs::create_directories(dir.root() / "tables" / "sub.yaml");

    auto problems = problems_of(dir.root());
    ASSERT_EQ(problems.size(), 8u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0], "fields/beta.yaml: id 7 is already used by 'alpha'");
    EXPECT_TRUE(problems[1].starts_with("fields/broken.yaml: ")) << problems[1];
    EXPECT_EQ(problems[2], "fields/gamma.notes.yaml: the file must be named gamma.yaml");
    EXPECT_EQ(problems[3], "fields/latin1.yaml: stream did not contain valid UTF-8");
    EXPECT_EQ(problems[4],
              "field 'power' is marked stable but is not in fields.lock.json (a maintainer runs `movra check "
              "--accept-stable`)");
    EXPECT_EQ(problems[5], "tables/bike.yaml: field 'torque' is not in registry/fields");
    EXPECT_EQ(problems[6], "tables/other.yaml: the file must be named renamed.yaml");
    EXPECT_EQ(problems[7], "tables/sub.yaml: " + os::os_error_text(EISDIR));
}

TEST(LoadRegistry, LinksAndSpecialFilesAreProblemsNotReads) {
    // A link to /dev/zero or a FIFO stopped the start before (a read without end, a read that waits).
    RegistryDir dir;
    dir.field({.id = 4, .key = "power"});
    dir.table("bike", table_yaml("bike"));
    fs::create_symlink("/dev/zero", dir.root() / "tables" / "zero.yaml");
    ASSERT_EQ(::mkfifo((dir.root() / "tables" / "fifo.yaml").c_str(), 0600), 0);
    fs::create_symlink(dir.root() / "tables" / "bike.yaml", dir.root() / "fields" / "linked.yaml");
    EXPECT_EQ(problems_of(dir.root()),
              (std::vector<std::string>{"fields/linked.yaml is not a regular file", "tables/fifo.yaml is not a regular file",
                                        "tables/zero.yaml is not a regular file"}));

    // Nor is a folder followed through a link.
    RegistryDir other;
    fs::remove_all(other.root() / "tables");
    // A tables folder that is a link is refused as a whole, under its display path, and no file
    // inside it is reported.
    fs::create_directory_symlink(dir.root() / "tables", other.root() / "tables");
    EXPECT_EQ(problems_of(other.root()),
              (std::vector<std::string>{os::display_path(other.root() / "tables") + " is not a folder"}));
}

// lay puts text at a path in the view only. load_registry on the view reads laid texts in place
// of, or beside, the files on disk, and laying the same path again replaces the earlier text.
TEST(LoadRegistry, FilesLaidOverTheDiskReadAsIfWritten) {
    RegistryDir dir;
    dir.field({.id = 4, .key = "power"});
    dir.table("bike", table_yaml("bike"));
    FolderView view(dir.root());
    view.lay("tables/bike.yaml", table_yaml("bike", "experimental", "\n  torque: u8[0]"));
    view.lay("tables/road.yaml", table_yaml("road"));
    auto seen = load_registry(view);
    ASSERT_FALSE(seen);
    EXPECT_EQ(seen.error(), std::vector<std::string>{"tables/bike.yaml: field 'torque' is not in registry/fields"});
    view.lay("tables/bike.yaml", table_yaml("bike"));
    seen = load_registry(view);
    ASSERT_TRUE(seen) << seen.error().front();
    EXPECT_EQ(seen->bundle.tables.size(), 2u);
    // The disk is untouched.
    EXPECT_FALSE(fs::exists(dir.root() / "tables" / "road.yaml"));
    EXPECT_EQ(load_registry(dir.root())->bundle.tables.size(), 1u);
}

// A lock entry equal to the field passes. A changed unit plus a retired id 4 gives the
// frozen-change problem, then the retired one. An unreadable lock is reported and then counts as
// empty, so the stable power field is also reported as not locked.
TEST(LoadRegistry, TheLock) {
    RegistryDir dir;
    dir.field({.id = 4, .key = "power", .tier = "stable"});
    dir.table("bike", table_yaml("bike"));

    dir.lock(R"({"stable": [{"id": 4, "key": "power", "unit": "W", "type": "int", "decimals": 0, "kind": "instantaneous"}]})");
    EXPECT_TRUE(load_registry(dir.root()).has_value());

    dir.lock(R"({"stable": [{"id": 4, "key": "power", "unit": "kW", "type": "int", "decimals": 0, "kind": "instantaneous"}],
                 "retired_ids": [4]})");
    EXPECT_EQ(problems_of(dir.root()),
              (std::vector<std::string>{
                  "stable field 'power' (id 4) was changed: id, key, unit, type, decimals and kind are frozen",
                  "field 'power': id 4 was retired and cannot be used again"}));

    dir.lock("[[[4, \"power\", \"W\", \"int\", 0]]]");
    auto problems = problems_of(dir.root());
    ASSERT_EQ(problems.size(), 2u) << ::testing::PrintToString(problems);
    EXPECT_TRUE(problems[0].starts_with("fields.lock.json: invalid length 5, expected struct LockedField with 6 elements"))
        << problems[0];
    EXPECT_EQ(problems[1],
              "field 'power' is marked stable but is not in fields.lock.json (a maintainer runs `movra check "
              "--accept-stable`)");
}

TEST(LoadRegistry, TheCoreIsTheLastCheckAndSpeaksAlone) {
    RegistryDir dir;
    dir.field({.id = 1, .key = "power"});
    dir.field({.id = 2, .key = "forces", .type = "list"});
    // Maps a list field without a repeating part: only the core sees it.
    dir.table("bike", table_yaml("bike", "experimental", "\n  forces: u8[0]"));
    // The core's problem names the table and the field in its own form, without a file path.
    EXPECT_EQ(problems_of(dir.root()), (std::vector<std::string>{
                                           "table bike: field forces: a list field reads the repeating part, and only "
                                           "a list field does"}));

    // With a problem in a file the core is not asked.
    dir.table("other", table_yaml("other", "Stable"));
    // A status of Stable with a capital is a file problem, and while it is present the core
    // problem for bike is no longer reported.
    EXPECT_EQ(problems_of(dir.root()),
              (std::vector<std::string>{"tables/other.yaml: status must be draft, experimental or stable"}));
}

// A registry of many files (read side by side) gives its problems and tables in name order,
// the same at every load, as one reading the files in turn would.
TEST(LoadRegistry, ManyFilesInNameOrderEveryTime) {
    // Sixty valid fields, f00 to f59, take ids 1 to 60, so f03 holds id 4; the four field files
    // after them each break one rule.
    RegistryDir dir;
    for (int i = 0; i < 60; ++i) dir.field({.id = static_cast<std::uint32_t>(i + 1), .key = fmt::format("f{:02}", i)});
    dir.field({.id = 4, .key = "f60"});                         // an id already used by f03
    dir.write("fields/f61.yaml", "id: [");                      // no YAML
    dir.field({.id = 99, .key = "f62"}, "f62.notes.yaml");      // a name that is not its key
    dir.write("fields/f63.yaml", "name: Caf\xe9\n");            // no UTF-8
    std::set<std::string> drafts;
    for (int t = 0; t < 120; ++t) {
        const std::string id = fmt::format("t{:03}", t);
        if (t == 100) continue;  // a link, below
        // Each table maps two neighbouring fields, wrapping at 60: t059 maps f59 and f00.
        std::string fields = fmt::format("\n  f{:02}: u16le[0]\n  f{:02}: u8[2]", t % 60, (t + 1) % 60);
        if (t == 17) fields += "\n  nope: u8[0]";
        // f61 failed to read, so a table naming it is told the field is not in registry/fields.
        if (t == 64) fields += "\n  f61: u8[0]";
        // t033's file holds the id renamed. Tables numbered by a multiple of 9 are drafts,
        // including t090 before it is overwritten with broken YAML.
        dir.table(t == 33 ? "t033" : id, table_yaml(t == 33 ? "renamed" : id, t % 9 == 0 ? "draft" : "stable", fields));
        if (t % 9 == 0 && t != 33) drafts.insert(id);
    }
    dir.write("tables/t090.yaml", "id: t090\nname: [\n");
    fs::create_symlink("/dev/zero", dir.root() / "tables" / "t100.yaml");

    const std::vector<std::string> problems = problems_of(dir.root());
    ASSERT_EQ(problems.size(), 9u) << ::testing::PrintToString(problems);
    EXPECT_EQ(problems[0], "fields/f60.yaml: id 4 is already used by 'f03'");
    EXPECT_TRUE(problems[1].starts_with("fields/f61.yaml: ")) << problems[1];
    EXPECT_EQ(problems[2], "fields/f62.notes.yaml: the file must be named f62.yaml");
    EXPECT_EQ(problems[3], "fields/f63.yaml: stream did not contain valid UTF-8");
    EXPECT_EQ(problems[4], "tables/t017.yaml: field 'nope' is not in registry/fields");
    EXPECT_EQ(problems[5], "tables/t033.yaml: the file must be named renamed.yaml");
    EXPECT_EQ(problems[6], "tables/t064.yaml: field 'f61' is not in registry/fields");
    EXPECT_TRUE(problems[7].starts_with("tables/t090.yaml: ")) << problems[7];
    EXPECT_EQ(problems[8], "tables/t100.yaml is not a regular file");
    // Further loads must give the same list, however the parallel reads interleave.
    for (int round = 0; round < 5; ++round) EXPECT_EQ(problems_of(dir.root()), problems);

    // Without its faults the same registry loads, its tables in name order.
    for (const char* name : {"f60", "f61", "f62.notes", "f63"}) fs::remove(dir.root() / "fields" / fmt::format("{}.yaml", name));
    fs::remove(dir.root() / "tables" / "t090.yaml");
    fs::remove(dir.root() / "tables" / "t100.yaml");
    // The three tables are rewritten to valid mappings: t064 becomes a draft, and t090, now
    // removed, leaves the expected drafts.
    dir.table("t017", table_yaml("t017", "stable", "\n  f17: u16le[0]"));
    dir.table("t033", table_yaml("t033", "stable", "\n  f33: u16le[0]"));
    dir.table("t064", table_yaml("t064", "draft", "\n  f04: u16le[0]"));
    drafts.insert("t064");
    drafts.erase("t090");
    for (int round = 0; round < 3; ++round) {
        auto got = load_registry(dir.root());
        ASSERT_TRUE(got) << ::testing::PrintToString(got.error());
        // 118 tables: the 120 numbers less t090, which was removed, and t100, which was never
        // written as a table.
        ASSERT_EQ(got->bundle.tables.size(), 118u);
        for (std::size_t i = 1; i < got->bundle.tables.size(); ++i)
            EXPECT_LT(got->bundle.tables[i - 1].id, got->bundle.tables[i].id);
        EXPECT_EQ(got->bundle.fields.size(), 60u);
        EXPECT_EQ(got->drafts, drafts);
    }
}

// Loads share nothing: each one's drafts are its own, whatever runs beside it.
TEST(LoadRegistry, ConcurrentLoadsKeepTheirOwnDrafts) {
    // Four registries, each loaded five times on its own thread. Registry i marks every (i+2)-th
    // table a draft, so registry 3 has drafts t3-0, t3-5, t3-10 and t3-15; any mixing of sets
    // across loads would show.
    constexpr int N = 4;
    std::vector<std::unique_ptr<RegistryDir>> dirs;
    for (int i = 0; i < N; ++i) {
        auto& dir = *dirs.emplace_back(std::make_unique<RegistryDir>());
        dir.field({.id = 1, .key = "power"});
        for (int t = 0; t < 20; ++t) {
            std::string id = fmt::format("t{}-{}", i, t);
            dir.table(id, table_yaml(id, t % (i + 2) == 0 ? "draft" : "stable"));
        }
    }
    std::vector<std::set<std::string>> drafts(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        // Each thread writes only drafts[i], which is sized before the threads start, so threads
        // touch separate elements.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                auto got = load_registry(dirs[i]->root());
                // A failed load leaves the set empty, which the comparison below then reports.
                if (got) drafts[i] = got->drafts;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < N; ++i) {
        std::set<std::string> expected;
        for (int t = 0; t < 20; t += i + 2) expected.insert(fmt::format("t{}-{}", i, t));
        EXPECT_EQ(drafts[i], expected);
    }
}

}  // namespace
}  // namespace movra::registry
