// A write's frame after placing: the folders are compared with the picture taken after the last
// check, the placed files and the journal aside, and any other change (or a picture too recent to
// show one) asks for the registry to be judged again.

#include "registry/checked_write.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry/folder_snapshot.hpp"
#include "registry/write_journal.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"

namespace movra::registry {
namespace {

namespace fs = std::filesystem;

TEST(CheckedWrite, AfterPlacingOnlyTheFilesPlacedMayHaveChanged) {
    struct Case {
        const char* what;
        bool settled;                                        // the folders' last change well before the picture
        std::function<void(const test::RegistryDir&)> edit;  // by hand, while the files are placed
        bool unchanged_but_placed;
    };
    const auto nothing = [](const test::RegistryDir&) {};
    const std::vector<Case> cases = {
        {"nothing else", true, nothing, true},
        {"a field rewritten", true, [](const test::RegistryDir& dir) { dir.write("fields/power.yaml", "id: 1\n"); },
         false},
        {"a file added", true, [](const test::RegistryDir& dir) { dir.write("tables/other.yaml", "x"); }, false},
        {"a file removed", true, [](const test::RegistryDir& dir) { fs::remove(dir / "fields/cadence.yaml"); }, false},
        {"nothing else, on a recent picture", false, nothing, false},
    };
    for (const Case& c : cases) {
        test::RegistryDir dir;
        dir.field({});
        dir.field({.id = 2, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
        dir.table("bike", "id: bike\n");
        const fs::path& root = dir.root();
        const std::vector<fs::path> folders{root, root / "fields", root / "tables"};
        if (c.settled) {
            ASSERT_TRUE(test::wait_until([&] { return !FolderSnapshot::take(folders).recent(); })) << c.what;
        }
        auto guard = CheckedWrite::begin(root, std::chrono::milliseconds(0));
        ASSERT_TRUE(guard) << guard.error();
        ASSERT_TRUE(guard->unchanged()) << c.what;

        const std::vector<FilePlacement> files{{"tables/pulse.capture.jsonl", "capture", std::nullopt},
                                               {"tables/bike.yaml", "id: bike\nname: Bike\n", "id: bike\n"}};
        const std::vector<fs::path> placed{files[0].relative, files[1].relative};
        int placements = 0;
        std::optional<bool> judged;
        auto written = place_files(guard->lock(), files,
                                   Placing{[&] {
                                               if (++placements == 2) c.edit(dir);
                                           },
                                           [&]() -> std::expected<void, std::string> {
                                               judged = guard->unchanged_but(placed);
                                               return {};
                                           }});
        ASSERT_TRUE(written) << c.what << ": " << written.error();
        EXPECT_EQ(judged, c.unchanged_but_placed) << c.what;
    }
}

}  // namespace
}  // namespace movra::registry
