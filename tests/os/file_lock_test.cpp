// One writer of a file at a time: an open file description lock conflicts with every other open
// of the file, in another program or in this one, and a side file's set-aside never cuts away
// what another writer added meanwhile.

#include "os/file_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/folder.hpp"
#include "support/fork_child.hpp"
#include "support/temp_dir.hpp"

namespace movra::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FileLockTest : ::testing::Test {
    test::TempDir temp{"movra-lock"};
    Folder folder;
    FileLockTest() {
        temp.write("r.jsonl", "a\n");
        folder = *Folder::open(temp.root(), false);
    }
    File open() { return *folder.open_append_beneath("r.jsonl"); }
};

TEST_F(FileLockTest, OneOpenHoldsTheFileAgainstEveryOther) {
    File first = open();
    File second = open();
    std::optional<FileLock> held(*FileLock::take(first, 0ms));
    // Another open in this program, then another program.
    auto refused = FileLock::take(second, 0ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EWOULDBLOCK);
    const int status = test::in_child([&] { ::_exit(FileLock::take(open(), 0ms) ? 0 : 3); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // The file closed while the lock is held: still held.
    ASSERT_TRUE(first.close());
    EXPECT_FALSE(FileLock::take(second, 0ms));

    // A waiting writer takes it once it is let go.
    std::thread waiting([&] { EXPECT_TRUE(FileLock::take(second, 600s)); });
    held.reset();
    waiting.join();
}

// A writer that takes no lock adds to the file while its cut piece is being set aside (here from
// the name search of the side file, after the end was read): the file is left as that writer
// left it, the side file goes, and the change is said.
TEST_F(FileLockTest, WhatAnotherWriterAddedWhileAPieceIsSetAsideIsNeverCutAway) {
    struct Case {
        const char* what;
        std::function<void(File&)> meanwhile;
        std::string left;
    };
    const Case cases[] = {
        {"another set the piece aside and added its line",
         [&](File& other) {
             ASSERT_TRUE(other.cut_to(2));
             ASSERT_TRUE(other.write("b\n"));
         },
         "a\nb\n"},
        {"another added to the piece", [&](File& other) { ASSERT_TRUE(other.write("x\"}\n")); }, "a\n{\"t\":x\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        temp.write("r.jsonl", "a\n{\"t\":");
        File mine = open();
        File other = open();
        bool changed = false;
        const NameForm names = [&](unsigned n) {
            if (!changed) c.meanwhile(other);
            changed = true;
            return dashed_names("r.cut", ".txt")(n);
        };
        auto aside = set_aside_cut_line(folder, mine, names, 100);
        ASSERT_FALSE(aside);
        EXPECT_EQ(aside.error().code, CHANGED_MEANWHILE);
        EXPECT_EQ(read_file(temp / "r.jsonl"), c.left);
        EXPECT_FALSE(fs::exists(temp / "r.cut.txt"));
    }
}

}  // namespace
}  // namespace movra::os
