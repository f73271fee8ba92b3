// Writes into a registry folder: one writer at a time across programs (the write lock), and a
// change of two files whole or absent after a kill at any moment (the journal, undone by the
// next start).

#include "registry/write_journal.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry/checked_write.hpp"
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

// The text said when a cut save is left for an edit made since.
std::string left_for_edits(const std::filesystem::path& root, const std::string& edited, const std::string& files) {
    return (root / ".movra-write.journal").string() + ": the save cut here left " + edited +
           " edited since; nothing was undone. Look over the save's files (" + files +
           "), then remove .movra-write.journal to keep them as they are; until then no save is written into this "
           "registry.";
}

// A file the cut save placed and the person edited since: they went on from the save, so nothing
// of it is undone (its other files neither), the journal stays and says which file, and says it
// again at every start until the person removes it. Judged on the bytes: an edit that keeps the
// size counts, and so does another file at a name the save never reached.
TEST_F(JournalTest, ACutSaveWhoseFileWasEditedSinceIsLeftWholeAndSaid) {
    const auto write = [&](const char* path, const char* text) { return [=, this] { dir.write(path, text); }; };
    struct Case {
        const char* what;
        std::size_t change;  // of changes()
        int kill_after;      // placements, the journal's included
        std::function<void()> edit;
        std::string edited;
        std::string files;
    };
    const std::string both = "tables/bike.yaml, tables/bike.capture.jsonl";
    const std::vector<Case> cases = {
        {"the replaced table edited", 0, 3, write("tables/bike.yaml", "id: bike\n# mine now, longer\n"),
         "tables/bike.yaml", both},
        {"the replaced table edited to the same size", 0, 3, write("tables/bike.yaml", "id: bike\n# the NEW one\n"),
         "tables/bike.yaml", both},
        {"the replaced table removed", 0, 3, [&] { std::filesystem::remove(dir.root() / "tables/bike.yaml"); },
         "tables/bike.yaml", both},
        {"the new capture edited", 0, 3, write("tables/bike.capture.jsonl", "{\"type\":\"note\"}\n"),
         "tables/bike.capture.jsonl", both},
        {"both edited", 0, 3,
         [&] {
             dir.write("tables/bike.yaml", "id: bike\n");
             dir.write("tables/bike.capture.jsonl", "");
         },
         "tables/bike.yaml and tables/bike.capture.jsonl", both},
        {"a new table edited", 1, 3, write("tables/trike.yaml", "id: trike\n# mine\n"), "tables/trike.yaml",
         "tables/trike.capture.jsonl, tables/trike.yaml"},
        {"the name the save never reached taken by another's file", 1, 2,
         write("tables/trike.yaml", "id: theirs\n"), "tables/trike.yaml",
         "tables/trike.capture.jsonl, tables/trike.yaml"},
    };
    const Files base = visible_files(dir.root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::restore_files(dir.root(), base);
        const int status = test::in_child([&] {
            int placed = 0;
            (void)place_files(dir.root(), changes()[c.change].files, [&] {
                if (++placed == c.kill_after) ::raise(SIGKILL);
            });
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        c.edit();
        const Files edited = visible_files(dir.root());
        const std::string said = left_for_edits(dir.root(), c.edited, c.files);
        // Looked at alone, then at two starts: the same words, and nothing changed.
        const CutWrite look = look_at_cut_write(dir.root());
        EXPECT_EQ(look.verdict, CutWrite::Verdict::Edited);
        EXPECT_EQ(look.message(dir.root()), said);
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(recover_cut_write(dir.root(), 0ms), std::unexpected(said));
            EXPECT_EQ(visible_files(dir.root()), edited);
            EXPECT_TRUE(has_write_journal(dir.root()));
        }
        // A save meanwhile is refused with the same words.
        auto save = CheckedWrite::begin(dir.root(), 0ms);
        ASSERT_FALSE(save);
        EXPECT_EQ(save.error(), said);
        // The person keeps the files as they are.
        std::filesystem::remove(dir.root() / ".movra-write.journal");
        EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Nothing);
        EXPECT_EQ(visible_files(dir.root()), edited);
    }
}

// A journal of the first form says nothing of what was placed: it is undone as it always was,
// whatever its files hold.
TEST_F(JournalTest, AJournalOfTheFirstFormIsUndoneAsBefore) {
    dir.write("tables/bike.yaml", "id: bike\n# edited\n");
    dir.write("tables/trike.yaml", "id: trike\n");
    dir.write(".movra-write.journal", "movra-write-journal 1\nnew tables/trike.yaml\nold " +
                                          std::to_string(OLD_TABLE.size()) + " tables/bike.yaml\n" +
                                          std::string(OLD_TABLE) + "\nnew tables/never.yaml\n");
    EXPECT_EQ(look_at_cut_write(dir.root()).verdict, CutWrite::Verdict::Undoable);
    EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Undone);
    EXPECT_EQ(visible_files(dir.root()), (Files{{"tables/bike.yaml", std::string(OLD_TABLE)}}));
    EXPECT_FALSE(has_write_journal(dir.root()));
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

// Every entry under `folder`, hidden ones included: a file with its bytes, a link with where it
// points, a folder with "/" after its name.
Files every_entry(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    Files found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        if (entry.is_symlink()) {
            found[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            found[name + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            found[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return found;
}

TEST_F(JournalTest, AJournalThisProgramDidNotWriteIsLeftAndNothingIsTouched) {
    dir.write("outside.yaml", "keep\n");
    const Files before = visible_files(dir.root());
    for (const std::string& journal : {
             std::string("movra-write-journal 1\nnew ../outside.yaml\n"),
             std::string("movra-write-journal 1\nnew outside.yaml\n"),
             std::string("movra-write-journal 1\nnew /tmp/outside.yaml\n"),
             std::string("movra-write-journal 1\nnew tables/.movra-write.lock\n"),
             std::string("movra-write-journal 1\nnew tables/../outside.yaml\n"),
             std::string("movra-write-journal 1\nnew tables/..\n"),
             std::string("movra-write-journal 1\nnew tables/\n"),
             std::string("movra-write-journal 1\nnew tables/deeper/bike.yaml\n"),
             std::string("movra-write-journal 1\nnew fields//power.yaml\n"),
             std::string("movra-write-journal 1\nnew other/bike.yaml\n"),
             std::string("movra-write-journal 1\nold 99 tables/bike.yaml\nshort\n"),
             std::string("movra-write-journal 1\nold x tables/bike.yaml\n\n"),
             std::string("movra-write-journal 1\nnew tables/bike.yaml"),
             std::string("movra-write-journal 2\nnew tables/bike.yaml\n"),
             std::string("movra-write-journal 2\nnew 9 0123456789abcdef\n"),
             std::string("movra-write-journal 2\nnew 9 0123456789abcde tables/bike.yaml\n"),
             std::string("movra-write-journal 2\nnew 9 0123456789abcdeg tables/bike.yaml\n"),
             std::string("movra-write-journal 2\nnew 9 0123456789abcdef0 tables/bike.yaml\n"),
             std::string("movra-write-journal 2\nnew -9 0123456789abcdef tables/bike.yaml\n"),
             std::string("movra-write-journal 2\nold 3 tables/bike.yaml\nold\n"),
             std::string("movra-write-journal 2\nnew 9 0123456789abcdef ../outside.yaml\n"),
             std::string("movra-write-journal 3\n"),
         }) {
        dir.write(".movra-write.journal", journal);
        auto recovered = recover_cut_write(dir.root(), 0ms);
        ASSERT_FALSE(recovered) << journal;
        EXPECT_EQ(recovered.error(), (dir.root() / ".movra-write.journal").string() +
                                         ": a save was cut here and is not undone: it is not one this program writes")
            << journal;
        EXPECT_TRUE(has_write_journal(dir.root())) << journal;
        EXPECT_EQ(visible_files(dir.root()), before) << journal;
    }
}

// A journal aimed through a link (a folder of the registry, or a file in one) is refused whole:
// nothing outside the registry is removed or written, and nothing inside either.
TEST_F(JournalTest, AJournalNeverReachesThroughALink) {
    test::TempDir victim("movra-victim");
    victim.write("keep.txt", "mine\n");
    victim.write("bike.yaml", "not the registry's\n");
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string journal;
        std::string why;  // after "is not undone: "
    };
    const fs::path root = dir.root();
    const auto tables_a_link = [&] {
        fs::remove_all(root / "tables");
        fs::create_directory_symlink(victim.root(), root / "tables");
    };
    const std::vector<Case> cases = {
        {"tables a link, a new file named", tables_a_link, "movra-write-journal 1\nnew tables/keep.txt\n",
         (root / "tables").string() + " is not a folder"},
        {"tables a link, an old file named", tables_a_link,
         "movra-write-journal 1\nnew fields/power.yaml\nold 6 tables/owned.txt\nchosen\n",
         (root / "tables").string() + " is not a folder"},
        {"fields a link",
         [&] {
             fs::remove_all(root / "fields");
             fs::create_directory_symlink(victim.root(), root / "fields");
         },
         "movra-write-journal 1\nnew fields/keep.txt\n", (root / "fields").string() + " is not a folder"},
        {"a table that is a link, replaced",
         [&] {
             fs::remove(root / "tables/bike.yaml");
             fs::create_symlink(victim.root() / "bike.yaml", root / "tables/bike.yaml");
         },
         "movra-write-journal 1\nold 6 tables/bike.yaml\nchosen\n",
         (root / "tables/bike.yaml").string() + " is not a regular file"},
        {"a link named as new, a file after it",
         [&] { fs::create_symlink(victim.root() / "keep.txt", root / "tables/keep.txt"); },
         "movra-write-journal 1\nnew tables/bike.yaml\nnew tables/keep.txt\n",
         (root / "tables/keep.txt").string() + " is not a regular file"},
        {"a folder named as new", [&] { fs::create_directory(root / "tables/sub"); },
         "movra-write-journal 1\nnew tables/sub\n", (root / "tables/sub").string() + " is not a regular file"},
    };
    const Files outside = every_entry(victim.root());
    for (const Case& c : cases) {
        fs::remove_all(root / "tables");
        fs::remove_all(root / "fields");
        dir.write("tables/bike.yaml", OLD_TABLE);
        dir.write("fields/power.yaml", "id: 1\n");
        c.arrange();
        dir.write(".movra-write.journal", c.journal);
        const Files inside = every_entry(root);
        auto recovered = recover_cut_write(root, 0ms);
        ASSERT_FALSE(recovered) << c.what;
        EXPECT_EQ(recovered.error(),
                  (root / ".movra-write.journal").string() + ": a save was cut here and is not undone: " + c.why)
            << c.what;
        EXPECT_EQ(every_entry(victim.root()), outside) << c.what;
        EXPECT_EQ(every_entry(root), inside) << c.what;
    }

    // Nor is a journal read through a link.
    fs::remove(root / ".movra-write.journal");
    victim.write("journal", "movra-write-journal 1\nnew tables/bike.yaml\n");
    fs::create_symlink(victim.root() / "journal", root / ".movra-write.journal");
    auto linked = recover_cut_write(root, 0ms);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), (root / ".movra-write.journal").string() +
                                  ": a save was cut here and is not undone: it is not one this program writes");
    EXPECT_EQ(visible_files(root).at("tables/bike.yaml"), OLD_TABLE);
    fs::remove(root / ".movra-write.journal");
    fs::remove(victim.root() / "journal");

    // A change is not placed through a link either.
    tables_a_link();
    auto placed = place_files(root, changes()[1].files);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), (root / "tables").string() + " is not a folder");
    EXPECT_EQ(every_entry(victim.root()), outside);
    EXPECT_FALSE(has_write_journal(root));
}

// A journal larger than any save writes is refused from its size alone: a sparse file of 64 GiB
// is never read, and so never held in memory.
TEST_F(JournalTest, AJournalLargerThanAnySaveIsRefusedUnread) {
    for (const std::uint64_t size : {MOST_JOURNAL_BYTES + 1, std::uint64_t{64} << 30}) {
        const Files before = visible_files(dir.root());
        const std::filesystem::path journal =
            dir.write(".movra-write.journal", "movra-write-journal 1\nnew tables/bike.yaml\n");
        ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(size)), 0) << size;
        auto recovered = recover_cut_write(dir.root(), 0ms);
        ASSERT_FALSE(recovered) << size;
        EXPECT_EQ(recovered.error(),
                  journal.string() + ": a save was cut here and is not undone: it is larger than any save writes");
        EXPECT_EQ(visible_files(dir.root()), before);
        EXPECT_EQ(std::filesystem::file_size(journal), size);
    }
}

// A verdict on the placed files that refuses undoes them all: the answer is the verdict's.
TEST_F(JournalTest, APlacedChangeThatIsJudgedBadIsUndone) {
    for (const Change& change : changes()) {
        const Files before = visible_files(dir.root());
        auto lock = WriteLock::take(dir.root(), 0ms);
        ASSERT_TRUE(lock);
        Files seen;
        auto placed = place_files(*lock, change.files, Placing{{}, [&]() -> std::expected<void, std::string> {
                                                                   seen = visible_files(dir.root());
                                                                   return std::unexpected(std::string("no"));
                                                               }});
        EXPECT_EQ(placed, std::unexpected(std::string("no"))) << change.what;
        EXPECT_NE(seen, before) << change.what;  // judged with the files in place
        EXPECT_EQ(visible_files(dir.root()), before) << change.what;
        EXPECT_FALSE(has_write_journal(dir.root())) << change.what;
    }
    // One judged bad for a hand edit of a file it placed leaves the edit, and the change with it.
    auto lock = WriteLock::take(dir.root(), 0ms);
    ASSERT_TRUE(lock);
    Files edited;
    auto placed = place_files(*lock, changes()[0].files, Placing{{}, [&]() -> std::expected<void, std::string> {
                                                                  dir.write("tables/bike.yaml", "id: bike\n# mine\n");
                                                                  edited = visible_files(dir.root());
                                                                  return std::unexpected(std::string("no"));
                                                              }});
    EXPECT_EQ(placed, std::unexpected(left_for_edits(dir.root(), "tables/bike.yaml",
                                                     "tables/bike.yaml, tables/bike.capture.jsonl")));
    EXPECT_EQ(visible_files(dir.root()), edited);
    EXPECT_TRUE(has_write_journal(dir.root()));
}

// The temporary files of killed writes go at the next start: the journal's in the registry
// folder, any in fields and tables. Anything else stays.
TEST_F(JournalTest, LeftoversOfKilledWritesAreRemoved) {
    dir.write("..movra-write.journal.tmp-1", "movra-write-journal 1\n");
    dir.write("..movra-write.journal.tmp-1-2", "movra-write-journal 1\n");
    dir.write("tables/.bike.yaml.tmp-1", "id: bike\n");
    dir.write("fields/.power.yaml.tmp-3", "id: 1\n");
    dir.write(".notes.tmp-1", "a person's\n");
    dir.write("notes.txt", "a person's\n");
    EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Nothing);
    Files left = every_entry(dir.root());
    EXPECT_EQ(left, (Files{{"fields/", ""},
                           {"tables/", ""},
                           {"tables/bike.yaml", std::string(OLD_TABLE)},
                           {".notes.tmp-1", "a person's\n"},
                           {"notes.txt", "a person's\n"}}));
}

// The lock is held on the registry folder itself: no file stands for it, so none is made, and
// removing every file of the registry under a holder lets no second writer in.
TEST_F(JournalTest, OneWriterWhateverHappensToTheFiles) {
    namespace fs = std::filesystem;
    dir.write(".movra-write.lock", "");  // as an earlier version left it
    const Files before = every_entry(dir.root());
    auto held = WriteLock::take(dir.root(), 0ms);
    ASSERT_TRUE(held);
    EXPECT_EQ(every_entry(dir.root()), before);
    for (const auto& entry : fs::directory_iterator(dir.root())) fs::remove_all(entry.path());
    // Another program, then another open description in this one.
    const int status = test::in_child([&] { ::_exit(WriteLock::take(dir.root(), 0ms) ? 0 : 3); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    auto second = WriteLock::take(dir.root(), 20ms);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().busy);
    EXPECT_EQ(second.error().message, "Another Movra Studio is saving to this registry; try again.");
    held = std::unexpected(WriteLock::Refusal{});
    EXPECT_TRUE(WriteLock::take(dir.root(), 0ms));
    EXPECT_TRUE(every_entry(dir.root()).empty());
}

TEST_F(JournalTest, OneWriterAtATime) {
    // A journal under a held lock is the live change of its holder: a start leaves it.
    const int status = test::in_child([&] {
        int placed = 0;
        (void)place_files(dir.root(), changes()[1].files, [&] {
            if (++placed == 2) ::raise(SIGKILL);
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    auto held = WriteLock::take(dir.root(), 0ms);
    ASSERT_TRUE(held);
    const Files cut = visible_files(dir.root());
    EXPECT_EQ(recover_cut_write(dir.root(), 0ms), Recovery::Busy);
    EXPECT_EQ(visible_files(dir.root()), cut);
    EXPECT_TRUE(has_write_journal(dir.root()));
    EXPECT_EQ(place_files(dir.root(), changes()[0].files),
              std::unexpected(std::string("Another Movra Studio is saving to this registry; try again.")));

    // A waiting writer takes the lock once it is let go.
    std::thread waiting([&] { EXPECT_EQ(recover_cut_write(dir.root(), 600s), Recovery::Undone); });
    held = std::unexpected(WriteLock::Refusal{});
    waiting.join();
    EXPECT_FALSE(has_write_journal(dir.root()));
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "tables/trike.capture.jsonl"));
}

}  // namespace
}  // namespace movra::registry
