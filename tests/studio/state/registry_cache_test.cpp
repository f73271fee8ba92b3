/*
 * Tests that RegistryCache, both when it watches folders with inotify and when it compares folder
 * pictures, answers each read with exactly what a fresh load of the registry folder would give.
 * Folders builds a small registry inside a temporary folder of its own. Each Change may alter it
 * before the cache's first load and then changes it after, and the parameterized tests compare the
 * cache's state_json with fresh_state. Other tests check that an unchanged registry is not
 * reloaded under concurrent readers, that quick same-size rewrites are each seen, that state_json
 * matches a reference built from json values, and that a picture taken right after a write calls
 * itself recent.
 */
#include "studio/state/registry_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.hpp"
#include "json/write.hpp"
#include "studio/state/studio.hpp"
#include "support/registry_dir.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace movra::studio {
namespace {

namespace fs = std::filesystem;

// The text's length depends only on the lengths of id and name, so "Bike A", "Bike B", "Bike C"
// and "Bike D" all give files of the same size; the same-size cases rely on that, so a change
// cannot show up as a new file size.
std::string table_text(const std::string& id, const std::string& name) {
    return "id: " + id + "\nname: " + name +
           "\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: bench\nverified_on: [v1]\n"
           "match:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\nfields:\n  power: u16le[0]\n";
}

// Rewrites a file in place, as an editor that truncates does.
void overwrite(const fs::path& path, const std::string& text) {
    // Truncating keeps the same file (same inode) and only replaces its bytes; replacing the file
    // by a rename is a separate case below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// What a load made now would answer.
std::string fresh_state(const fs::path& root) { return LoadedRegistry(load_registry_or_error(root)).state_json(); }

// A registry of two fields and one table under `registry` in a folder of its own, so that the
// registry folder itself can be moved and replaced.
struct Folders {
    // dir is declared before root so that root's initializer can use dir.root(); root is a
    // subfolder so the cases can move or replace the registry folder itself within dir.
    movra::test::TempDir dir{"movra-cache"};
    fs::path root = dir.root() / "registry";

    Folders() {
        dir.write("registry/fields/power.yaml", movra::test::FieldYaml{}.text());
        dir.write("registry/fields/heart_rate.yaml",
                  movra::test::FieldYaml{.id = 2, .key = "heart_rate", .name = "Heart rate", .unit = "bpm"}.text());
        dir.write("registry/tables/bike.yaml", table_text("bike", "Bike A"));
    }
};

struct Change {
    const char* name;
    std::function<void(Folders&)> before;  // made before the first load, when given
    std::function<void(Folders&)> change;  // made right after it
};

// Built once and shared by both parameter runs; every change must give a state that differs from
// the one before it, because the test expects the state to change.
const std::vector<Change>& changes() {
    static const std::vector<Change> all = {
        {"a table rewritten to the same size at once", nullptr,
         [](Folders& f) { overwrite(f.root / "tables/bike.yaml", table_text("bike", "Bike B")); }},
        {"a table rewritten to the same size, its modification time put back", nullptr,
         [](Folders& f) {
             // The times are read before the rewrite so they can be put back afterwards.
             const fs::path path = f.root / "tables/bike.yaml";
             struct stat st {};
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             overwrite(path, table_text("bike", "Bike B"));
             // Access and modification times are both restored; with the size unchanged too, only
             // the content and the change time (which utimensat cannot set) still differ.
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"a table replaced by a rename over it", nullptr,
         [](Folders& f) {
             // The new text is written under another name in the same folder, then renamed over
             // bike.yaml in one step, so the path ends up naming a different file.
             f.dir.write("registry/tables/.bike.tmp", table_text("bike", "Bike renamed over"));
             fs::rename(f.root / "tables/.bike.tmp", f.root / "tables/bike.yaml");
         }},
        {"a table added", nullptr,
         [](Folders& f) { f.dir.write("registry/tables/run.yaml", table_text("run", "Run")); }},
        {"a table removed", nullptr, [](Folders& f) { fs::remove(f.root / "tables/bike.yaml"); }},
        {"a table renamed to a name the loader skips", nullptr,
         [](Folders& f) { fs::rename(f.root / "tables/bike.yaml", f.root / "tables/bike.yaml.off"); }},
        {"a table renamed so that its name and id disagree", nullptr,
         [](Folders& f) { fs::rename(f.root / "tables/bike.yaml", f.root / "tables/trike.yaml"); }},
        {"a field broken", nullptr, [](Folders& f) { overwrite(f.root / "fields/power.yaml", "id: [\n"); }},
        {"a lock file added that disagrees", nullptr,
         [](Folders& f) {
             // Added after the first load; by the case's name this lock entry disagrees with
             // fields/power.yaml, so the load's answer must change.
             f.dir.write(
                 "registry/fields.lock.json",
                 R"({"stable": [{"id": 1, "key": "power", "unit": "kW", "type": "int", "decimals": 0, "kind": "instantaneous"}]})");
         }},
        {"the tables folder renamed away", nullptr,
         [](Folders& f) { fs::rename(f.root / "tables", f.root / "tables.old"); }},
        {"the tables folder made after the first load", [](Folders& f) { fs::remove_all(f.root / "tables"); },
         [](Folders& f) { f.dir.write("registry/tables/bike.yaml", table_text("bike", "Bike A")); }},
        {"the fields folder removed and made again with other fields", nullptr,
         [](Folders& f) {
             // The fields folder is removed and made again, so it is a different folder;
             // heart_rate is gone and power now has another name.
             fs::remove_all(f.root / "fields");
             f.dir.write("registry/fields/power.yaml", movra::test::FieldYaml{.name = "Watts"}.text());
         }},
        {"the registry folder replaced by another", nullptr,
         [](Folders& f) {
             // The path the cache was given now names a copy, and only that copy's table is
             // edited, so the folder that used to be at this path stays as it was.
             fs::rename(f.root, f.dir.root() / "old");
             fs::copy(f.dir.root() / "old", f.root, fs::copy_options::recursive);
             overwrite(f.root / "tables/bike.yaml", table_text("bike", "Bike C"));
         }},
        {"the registry reached through a link pointed elsewhere",
         [](Folders& f) {
             // Before the first load the registry is only reached through a link, so the cache is
             // built on a path that goes through it.
             fs::rename(f.root, f.dir.root() / "real");
             fs::create_directory_symlink(f.dir.root() / "real", f.root);
         },
         [](Folders& f) {
             // No watched folder changes: only the link, in a folder nobody watches.
             const fs::path other = f.dir.root() / "other";
             fs::copy(f.dir.root() / "real", other, fs::copy_options::recursive);
             overwrite(other / "tables/bike.yaml", table_text("bike", "Bike D"));
             fs::remove(f.root);
             fs::create_directory_symlink(other, f.root);
         }},
    };
    // Returning a reference to the function-local static avoids rebuilding the lambdas on each
    // call.
    return all;
}

class RegistryCacheTest : public testing::TestWithParam<bool> {
protected:
    // true makes the cache watch with inotify and false makes it compare folder pictures, as the
    // instantiation's names say.
    RegistryCacheOptions options() const { return {.watch = GetParam()}; }
};

// Each case gets fresh folders and a fresh cache, so no case sees what another left behind.
TEST_P(RegistryCacheTest, EachChangeIsSeenAtTheNextRead) {
    for (const Change& c : changes()) {
        SCOPED_TRACE(c.name);
        Folders folders;
        if (c.before) c.before(folders);
        RegistryCache cache(folders.root, options());
        // There is no wait between the change and this read, so the cache must notice the change
        // at the read itself.
        const std::string before = cache.get()->state_json();
        // Checks that the first load is right before anything changes; otherwise an inequality
        // after the change would prove nothing.
        ASSERT_EQ(before, fresh_state(folders.root));
        // Checks that the mode asked for is the one in use.
        EXPECT_EQ(cache.watching(), GetParam());
        c.change(folders);
        const std::string after = cache.get()->state_json();
        EXPECT_NE(after, before);
        EXPECT_EQ(after, fresh_state(folders.root));
    }
}

// The same handle for an unchanged registry shows that no new load was made.
TEST_P(RegistryCacheTest, AnUnchangedRegistryIsNotLoadedAgain) {
    Folders folders;
    RegistryCache cache(folders.root, options());
    // Compared pictures trust nothing written within the last moment: the files were just made.
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto first = cache.get();
        return cache.get() == first;
    }));
    const auto loaded = cache.get();
    const std::uint64_t loads = cache.loads();
    // Four threads each read 200 times, 800 reads in all, and every one must give the same handle
    // without a further load.
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            for (int n = 0; n < 200; ++n) EXPECT_EQ(cache.get(), loaded);
        });
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(cache.loads(), loads);
    EXPECT_EQ(loaded->state_json(), fresh_state(folders.root));
}

// Twenty-six rewrites, 'A' to 'Z', each of the same size, each followed at once by a read.
TEST_P(RegistryCacheTest, ChangesMadeOneAfterAnotherAreEachSeen) {
    // Same-size rewrites in quick succession, read between each: never an answer a step behind.
    Folders folders;
    RegistryCache cache(folders.root, options());
    for (char version = 'A'; version <= 'Z'; ++version) {
        overwrite(folders.root / "tables/bike.yaml", table_text("bike", std::string("Bike ") + version));
        const auto& registry = cache.get()->registry();
        ASSERT_TRUE(registry) << registry.error();
        // The table folder holds only bike.yaml, so the first table is the one just rewritten.
        EXPECT_EQ(registry->bundle.tables.front().name, std::string("Bike ") + version);
    }
}

// The state's registry member as the one writer renders it from values: the reference for the
// text written straight.
json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// Builds the state's registry member through json values, as a reference for the text that
// state_json writes straight; on a failed load only error is set and fields and tables stay empty
// arrays.
std::string reference_state(const std::expected<registry::Registry, std::string>& registry) {
    json::Object out;
    json::Array fields, tables;
    if (registry) {
        for (const core::FieldDef& field : registry->bundle.fields) {
            const registry::Tolerance tolerance = registry->tolerance(field.key);
            json::Object tol;
            tol.set("abs", finite_or_null(tolerance.abs));
            tol.set("pct", finite_or_null(tolerance.pct));
            auto description = registry->descriptions.find(field.key);
            json::Object f;
            f.set("decimals", static_cast<unsigned>(field.decimals));
            f.set("description", description == registry->descriptions.end() ? json::Value(nullptr)
                                                                              : json::Value(description->second));
            f.set("id", field.id);
            f.set("key", field.key);
            f.set("kind", core::word(field.kind));
            f.set("max", finite_or_null(field.max));
            f.set("min", finite_or_null(field.min));
            f.set("name", field.name);
            f.set("tier", core::word(field.tier));
            f.set("tolerance", std::move(tol));
            f.set("type", core::word(field.type));
            f.set("unit", field.unit);
            fields.push_back(std::move(f));
        }
        for (const core::Table& table : registry->bundle.tables) {
            json::Object t;
            // draft is true only for a table whose id is in drafts; a draft id that names no table
            // appears nowhere in the state.
            t.set("draft", registry->drafts.contains(table.id));
            t.set("id", table.id);
            t.set("name", table.name);
            t.set("reader", core::word(table.reader));
            t.set("version", table.version);
            tables.push_back(std::move(t));
        }
    } else {
        out.set("error", registry.error());
    }
    out.set("fields", std::move(fields));
    out.set("tables", std::move(tables));
    return json::to_text(out);
}

// Covers infinities and NaN (each written as null), quotes, backslashes, control bytes, non-ASCII
// text, the largest 32-bit ids and versions, tiny and large doubles, an empty registry and a
// failed load whose message has quotes, a newline and a control byte.
TEST(LoadedRegistryState, IsWhatTheOneWriterWritesFromValues) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    registry::Registry odd;
    odd.bundle.fields = {
        {.key = "power", .id = 1, .name = "Power", .unit = "W", .min = 0, .max = 2000},
        {.key = "speed", .id = 7, .name = "Speed \"km/h\" \\ \u00e9\u4e2d", .unit = "km/h",
         .type = core::FieldType::Decimal, .decimals = 2, .min = -inf, .max = inf,
         .kind = core::SampleKind::Cumulative, .tier = core::Tier::Stable},
        {.key = "level", .id = 4294967295u, .name = "Level\n\t\x01", .unit = "", .type = core::FieldType::List,
         .decimals = 255, .min = nan, .max = 1e16, .kind = core::SampleKind::State},
        {.key = "tiny", .id = 3, .name = "Tiny", .unit = "s", .min = 1.5e-6, .max = 0.1},
    };
    odd.tolerances = {{"power", {1, 2.5}}, {"speed", {inf, nan}}, {"tiny", {1e-300, 150}}};
    odd.descriptions = {{"power", "Power at the cranks."}, {"speed", "Line\none \"quoted\""}};
    odd.bundle.tables.resize(3);
    odd.bundle.tables[0].id = "bike";
    odd.bundle.tables[0].name = "Bike \xe2\x9c\x93";
    odd.bundle.tables[1].id = "draft-one";
    odd.bundle.tables[1].name = "";
    odd.bundle.tables[1].reader = core::Reader::Notify;
    odd.bundle.tables[1].version = 4294967295u;
    odd.bundle.tables[2].id = "z";
    odd.bundle.tables[2].name = "\x7f<>&";
    // "not-a-table" names no table, so it must leave no trace in the state.
    odd.drafts = {"draft-one", "not-a-table"};

    const std::vector<std::pair<const char*, std::expected<registry::Registry, std::string>>> cases = {
        {"odd values", odd},
        {"nothing", registry::Registry{}},
        {"a registry that does not load", std::unexpected("fields/a.yaml: \"x\"\ntables/b.yaml: \x02")},
    };
    for (const auto& [what, registry] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(LoadedRegistry(registry).state_json(), reference_state(registry));
    }
}

// Writes into the tables folder of a registry that was just made, then pictures that folder at
// once.
TEST(FolderSnapshot, APictureTakenRightAfterAWriteIsNotTrusted) {
    // A second same-size write within the file system's time step would keep every time the
    // picture holds: such a picture must not be taken to say nothing changed.
    Folders folders;
    const fs::path folder = folders.root / "tables";
    overwrite(folder / "bike.yaml", table_text("bike", "Bike B"));
    EXPECT_TRUE(registry::FolderSnapshot::take(std::vector{folder}).recent());
}

// Runs each TEST_P once in each mode; the names are what the test output shows.
INSTANTIATE_TEST_SUITE_P(Watch, RegistryCacheTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Inotify" : "ComparedPictures";
                         });

}  // namespace
}  // namespace movra::studio
