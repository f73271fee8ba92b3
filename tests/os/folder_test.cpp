/*
 * Tests opening files beneath a folder without ever leaving it. A fixture builds a tree holding a
 * plain file, a subfolder, links into it, above it and outside it, a second hard-linked name for
 * an outside file, and a named pipe. The tests open paths relative to the top folder and check the
 * error each one yields. Further tests cover opening for append, telling whether one folder lies
 * within another, listing names, and moving a crash-cut last line aside before trimming the file.
 */
#include "os/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/file.hpp"
#include "support/temp_dir.hpp"

namespace movra::os {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree: top holds a.txt and sub/b.txt, while outside.txt sits beside top,
// so a path that escapes top has something real to reach.
class Beneath : public ::testing::Test {
protected:
    Beneath() {
        temp.write("top/a.txt", "a\n");
        temp.write("top/sub/b.txt", "b\n");
        temp.write("outside.txt", "o\n");
        // linked leads to sub, still inside top, so refusing it shows that a link in the middle is
        // refused for being a link, not for where it leads; up leads to the temporary root, above
        // top.
        fs::create_directory_symlink(temp / "top" / "sub", temp / "top" / "linked");
        fs::create_directory_symlink(temp.root(), temp / "top" / "up");
        // final is a link as the last step, and twice.txt is a second hard link to outside.txt,
        // giving that file two names while it looks like an ordinary file in top.
        fs::create_symlink(temp / "outside.txt", temp / "top" / "final");
        fs::create_hard_link(temp / "outside.txt", temp / "top" / "twice.txt");
        ::mkfifo((temp / "top" / "pipe").c_str(), 0600);
    }
    test::TempDir temp{"movra-beneath"};
};

// A file beneath a folder is reached with no link followed at any step, whichever walk the
// kernel offers: a link in the middle (the folder flipped to a link) is refused as a final one is.
TEST_F(Beneath, NoLinkIsFollowedAtAnyStepAndNothingOutsideIsReached) {
    struct Case {
        const char* relative;
        int code;  // 0: opened
    };
    // Code 0 means the open succeeded. ELOOP marks a link met at any step, EXDEV a path that
    // climbs out with .., and ENOENT a name that is not there.
    const Case cases[] = {
        {"a.txt", 0},        {"sub/b.txt", 0},          {"./sub/b.txt", 0},        {"linked/b.txt", ELOOP},
        {"final", ELOOP},    {"up/outside.txt", ELOOP}, {"../outside.txt", EXDEV}, {"sub/../../outside.txt", EXDEV},
        {"missing", ENOENT},
    };
    auto folder = Folder::open(temp / "top", false);
    ASSERT_TRUE(folder);
    for (const os::Beneath how : {os::Beneath::Kernel, os::Beneath::NameByName}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.relative << (how == os::Beneath::Kernel ? " (kernel)" : " (by names)"));
            auto fd = open_beneath(*folder, c.relative, O_RDONLY);
            // A successful result is mapped to 0, so one comparison covers both outcomes.
            EXPECT_EQ(fd ? 0 : fd.error().code, c.code);
        }
    }
}

// What an append opens is judged on the descriptor: a regular file with no other name.
TEST_F(Beneath, AnAppendOpensOnlyARegularFileWithOneName) {
    auto folder = Folder::open(temp / "top", false);
    ASSERT_TRUE(folder);
    auto own = folder->open_append_beneath("a.txt");
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->write("more\n"));
    ASSERT_TRUE(own->close());
    // The new text lands after the existing line, so the file was opened at its end and not
    // truncated.
    EXPECT_EQ(read_file(temp / "top" / "a.txt"), "a\nmore\n");
    // twice.txt has two names, so it is refused even though it is a regular file; the pipe and
    // both link paths are expected to be refused as not regular files.
    EXPECT_EQ(folder->open_append_beneath("twice.txt").error().code, MORE_THAN_ONE_NAME);
    EXPECT_EQ(folder->open_append_beneath("pipe").error().code, NOT_REGULAR_FILE);
    EXPECT_EQ(folder->open_append_beneath("linked/b.txt").error().code, NOT_REGULAR_FILE);
    EXPECT_EQ(folder->open_append_beneath("final").error().code, NOT_REGULAR_FILE);
    // None of the refused opens may have written through to outside.txt.
    EXPECT_EQ(read_file(temp / "outside.txt"), "o\n");
    EXPECT_EQ(path_error("x", MORE_THAN_ONE_NAME), "x is linked under another name too");
}

TEST_F(Beneath, AFolderKnowsWhatItLiesWithin) {
    auto top = Folder::open(temp / "top", false);
    auto sub = Folder::open(temp / "top" / "sub", false);
    auto root = Folder::open(temp.root(), false);
    ASSERT_TRUE(top && sub && root);
    // within holds for a folder's parent, its grandparent and the folder itself, but not for a
    // folder below it.
    EXPECT_TRUE(sub->within(top->status()->identity));
    EXPECT_TRUE(sub->within(root->status()->identity));
    EXPECT_TRUE(top->within(top->status()->identity));
    EXPECT_FALSE(top->within(sub->status()->identity));
    auto names = top->names();
    ASSERT_TRUE(names);
    // The list is sorted before comparing, so the test does not depend on the order names()
    // returns; links and the pipe are listed like any entry.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "final", "linked", "pipe", "sub", "twice.txt", "up"}));
}

// A line cut by a crash is moved aside whole before the file is cut back to its last line feed.
TEST(SetAside, ACutLineGoesIntoANewFileBesideAndTheFileEndsWhole) {
    struct Case {
        std::string what, before, after, aside;
        int code = 0;
    };
    // The limit passed below is 10 bytes: the 11-byte piece after the last line feed exceeds it,
    // so the call fails with EFBIG and the file is left as it was.
    const Case cases[] = {
        {"a file that ends whole", "a\nb\n", "a\nb\n", ""},
        {"an empty file", "", "", ""},
        {"a cut last line", "a\nb\n{\"t\":", "a\nb\n", "{\"t\":"},
        {"a file of one cut line", "{\"t\":", "", "{\"t\":"},
        {"a piece longer than a line may be", "a\n" + std::string(11, 'x'), "a\n" + std::string(11, 'x'), "", EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir temp("movra-aside");
        temp.write("r.jsonl", c.before);
        // r.cut.txt is already taken, so a piece set aside is expected under the next dashed name,
        // r.cut-2.txt, and the earlier piece must survive untouched.
        temp.write("r.cut.txt", "an earlier piece");
        auto folder = Folder::open(temp.root(), false);
        ASSERT_TRUE(folder);
        auto file = folder->open_append_beneath("r.jsonl");
        ASSERT_TRUE(file);
        auto aside = set_aside_cut_line(*folder, *file, dashed_names("r.cut", ".txt"), 10);
        ASSERT_EQ(aside ? 0 : aside.error().code, c.code);
        EXPECT_EQ(read_file(temp / "r.jsonl"), c.after);
        EXPECT_EQ(read_file(temp / "r.cut.txt"), "an earlier piece");
        if (c.aside.empty()) {
            // When nothing is set aside, the call may either fail or return an empty name, and no
            // aside file may appear.
            EXPECT_TRUE(!aside || !*aside);
            EXPECT_FALSE(fs::exists(temp / "r.cut-2.txt"));
        } else {
            EXPECT_EQ(aside->value_or(""), "r.cut-2.txt");
            EXPECT_EQ(read_file(temp / "r.cut-2.txt"), c.aside);
        }
    }
}

}  // namespace
}  // namespace movra::os
