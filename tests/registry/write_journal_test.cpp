// Writes into a registry folder: one writer at a time across programs (the write lock), and a
// change of two files whole or absent after a kill at any moment (the journal, undone by the
// next start).

#include "registry/write_journal.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry/write_lock.hpp"
#include "support/fork_child.hpp"
#include "support/registry_dir.hpp"

namespace movra::registry {
namespace {

using test::Files;
using test::visible_files;
using namespace std::chrono_literals;

constexpr std::string_view OLD_TABLE = "id: bike\n# the old one\n";

struct Change {
    const char* what;
    std::vector<FilePlacement> files;
};

// The two changes a save makes: a table replaced then its capture added, and a new table's
// capture then the table.
std::vector<Change> changes() {
    return {
        {"overwrite",
         {{"tables/bike.yaml", "id: bike\n# the new one\n", std::string(OLD_TABLE)},
          {"tables/bike.capture.jsonl", "{\"type\":\"header\"}\n", std::nullopt}}},
        {"new table",
         {{"tables/trike.capture.jsonl", "{\"type\":\"header\"}\n", std::nullopt},
          {"tables/trike.yaml", "id: trike\n", std::nullopt}}},
    };
}

struct JournalTest : testing::Test {
    test::RegistryDir dir;
    JournalTest() { dir.write("tables/bike.yaml", OLD_TABLE); }
};

TEST_F(JournalTest, AChangeKilledAfterAnyPlacementIsUndoneByTheNextStart) {
    for (const Change& change : changes()) {
        const Files before = visible_files(dir.root());
        ASSERT_TRUE(place_files(dir.root(), change.files));
        const Files after = visible_files(dir.root());
        EXPECT_FALSE(has_write_journal(dir.root())) << change.what;
        ASSERT_NE(after, before);
        EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Nothing) << change.what;
        EXPECT_EQ(visible_files(dir.root()), after) << change.what;
        test::restore_files(dir.root(), before);

        // Killed after the journal, after the first file and after the second.
        for (int kill_after = 1; kill_after <= 3; ++kill_after) {
            const std::string what = std::string(change.what) + ", killed after placement " + std::to_string(kill_after);
            const int status = test::in_child([&] {
                int placed = 0;
                (void)place_files(dir.root(), change.files, [&] {
                    if (++placed == kill_after) ::raise(SIGKILL);
                });
            });
            ASSERT_TRUE(WIFSIGNALED(status)) << what;
            EXPECT_TRUE(has_write_journal(dir.root())) << what;
            EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Undone) << what;
            EXPECT_EQ(visible_files(dir.root()), before) << what;
            EXPECT_FALSE(has_write_journal(dir.root())) << what;
            EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Nothing) << what;
        }
    }
}

TEST_F(JournalTest, AFailedPlacementUndoesWhatWasPlacedAndNothingElse) {
    // The capture's name is taken by a file of someone else's: the table goes back, that file stays.
    dir.write("tables/bike.capture.jsonl", "theirs\n");
    const Files before = visible_files(dir.root());
    auto placed = place_files(dir.root(), changes()[0].files);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), (dir.root() / "tables/bike.capture.jsonl").generic_string() + ": File exists (os error 17)");
    EXPECT_EQ(visible_files(dir.root()), before);
    EXPECT_FALSE(has_write_journal(dir.root()));
}

TEST_F(JournalTest, AJournalThisProgramDidNotWriteIsLeftAndNothingIsTouched) {
    dir.write("outside.yaml", "keep\n");
    const Files before = visible_files(dir.root());
    for (const std::string& journal : {
             std::string("movra-write-journal 1\nnew ../outside.yaml\n"),
             std::string("movra-write-journal 1\nnew outside.yaml\n"),
             std::string("movra-write-journal 1\nnew tables/.movra-write.lock\n"),
             std::string("movra-write-journal 1\nnew tables/../outside.yaml\n"),
             std::string("movra-write-journal 1\nold 99 tables/bike.yaml\nshort\n"),
             std::string("movra-write-journal 1\nold x tables/bike.yaml\n\n"),
             std::string("movra-write-journal 1\nnew tables/bike.yaml"),
             std::string("movra-write-journal 2\nnew tables/bike.yaml\n"),
         }) {
        dir.write(".movra-write.journal", journal);
        auto recovered = recover_cut_write(dir.root(), 0ms);
        ASSERT_FALSE(recovered) << journal;
        EXPECT_NE(recovered.error().find(".movra-write.journal: "), std::string::npos) << recovered.error();
        EXPECT_TRUE(has_write_journal(dir.root())) << journal;
        EXPECT_EQ(visible_files(dir.root()), before) << journal;
    }
}

TEST_F(JournalTest, OneWriterAtATime) {
    auto held = WriteLock::take(dir.root(), 0ms);
    ASSERT_TRUE(held);
    auto second = WriteLock::take(dir.root(), 20ms);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().busy);
    EXPECT_EQ(second.error().message, "Another Movra Studio is saving to this registry; try again.");
    // A journal under a held lock is the live change of its holder: a start leaves it.
    const int status = test::in_child([&] {
        int placed = 0;
        (void)place_files(dir.root(), changes()[1].files, [&] {
            if (++placed == 2) ::raise(SIGKILL);
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    const Files cut = visible_files(dir.root());
    EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Busy);
    EXPECT_EQ(visible_files(dir.root()), cut);
    EXPECT_TRUE(has_write_journal(dir.root()));

    // A waiting writer takes the lock once it is let go.
    std::thread waiting([&] { EXPECT_EQ(recover_cut_write(dir.root(), 600s), Recovery::Undone); });
    held = std::unexpected(WriteLock::Refusal{});
    waiting.join();
    EXPECT_FALSE(has_write_journal(dir.root()));
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "tables/trike.capture.jsonl"));
}

}  // namespace
}  // namespace movra::registry
