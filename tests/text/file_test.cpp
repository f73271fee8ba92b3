#include "text/file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace movra::text {
namespace {

class TempDir : public ::testing::Test {
protected:
    const test::TempDir temp{"movra-file-test"};
    const std::filesystem::path& dir_ = temp.root();
};

TEST(OsError, ReadsTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(path_error("registry/fields/a.yaml", ENOENT),
              "registry/fields/a.yaml: No such file or directory (os error 2)");
}

TEST(DisplayPath, UsesForwardSlashes) {
    EXPECT_EQ(display_path(std::filesystem::path("tables") / "trainer.yaml"), "tables/trainer.yaml");
}

TEST_F(TempDir, WritesAndReadsBackWholeFiles) {
    auto path = dir_ / "x.bin";
    std::string bytes("a\0b\xFF\n", 5);
    ASSERT_TRUE(write_file(path, bytes));
    EXPECT_EQ(read_file(path), bytes);
    // A second write replaces the whole file rather than overwriting its start.
    ASSERT_TRUE(write_file(path, "z"));
    EXPECT_EQ(read_file(path), "z");
    ASSERT_TRUE(write_file(path, ""));
    EXPECT_EQ(read_file(path), "");
}

TEST_F(TempDir, ReportsTheErrorCode) {
    auto missing = read_file(dir_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    auto dir = read_file(dir_);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().code, EISDIR);

    auto no_parent = write_file(dir_ / "no" / "such", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().code, ENOENT);
}

// What a link, a device or a FIFO at a path does to a read: refused at once, never followed and
// never waited on.
}  // namespace
}  // namespace movra::text

namespace movra::text {
namespace {

TEST_F(TempDir, ReadsUtf8FilesAndSaysWhyNot) {
    ASSERT_TRUE(write_file(dir_ / "ok.yaml", "caf\xC3\xA9\n"));
    ASSERT_TRUE(write_file(dir_ / "bad.yaml", "caf\xE9\n"));
    EXPECT_EQ(read_utf8_file(dir_ / "ok.yaml"), "caf\xC3\xA9\n");
    EXPECT_EQ(read_utf8_file(dir_ / "bad.yaml").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_utf8_file(dir_ / "none.yaml").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_utf8_file(dir_).error(), "Is a directory (os error 21)");
}

TEST_F(TempDir, ListsAFolderOrGivesItsSystemError) {
    ASSERT_TRUE(write_file(dir_ / "a", ""));
    std::filesystem::create_directory(dir_ / "b");
    auto listed = list_folder(dir_);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (std::vector{dir_ / "a", dir_ / "b"}));
    EXPECT_EQ(list_folder(dir_ / "none").error(),
              display_path(dir_ / "none") + ": No such file or directory (os error 2)");
    EXPECT_EQ(list_folder(dir_ / "a").error(), display_path(dir_ / "a") + ": Not a directory (os error 20)");
}

// What a link, a device or a FIFO at a path does to a read: refused at once, never followed and
// never waited on.
TEST_F(TempDir, ReadsOnlyRegularFilesAndFollowsNoLink) {
    ASSERT_TRUE(write_file(dir_ / "real", "x"));
    std::filesystem::create_symlink(dir_ / "real", dir_ / "link");
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const auto& path : {dir_ / "link", dir_ / "zero", dir_ / "fifo", std::filesystem::path("/dev/zero")}) {
        auto read = read_file(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().code, NOT_REGULAR_FILE) << path;
        EXPECT_EQ(read_utf8_file(path).error(), "not a regular file");
        EXPECT_EQ(path_error(path, read.error().code), display_path(path) + " is not a regular file");
    }
    // A write does not go through a link either.
    EXPECT_EQ(write_file(dir_ / "link", "y").error().code, NOT_REGULAR_FILE);
    EXPECT_EQ(read_file(dir_ / "real"), "x");
}

TEST_F(TempDir, NewFilesTakeTheFirstFreeNameAndCloseReports) {
    ASSERT_TRUE(write_file(dir_ / "rec.capture.jsonl", "kept"));
    std::filesystem::create_symlink("/dev/null", dir_ / "rec-2.capture.jsonl");
    auto made = create_first_free(dir_, "rec", ".capture.jsonl");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path, dir_ / "rec-3.capture.jsonl");
    ASSERT_TRUE(made->file.write("new"));
    EXPECT_TRUE(made->file.close());
    EXPECT_EQ(made->file.close().error().code, EBADF);
    EXPECT_EQ(read_file(dir_ / "rec-3.capture.jsonl"), "new");
    EXPECT_EQ(read_file(dir_ / "rec.capture.jsonl"), "kept");
    EXPECT_EQ(File::create_new(dir_ / "rec.capture.jsonl").error().code, EEXIST);
}

TEST_F(TempDir, PlacedFilesAreWholeAndLeaveNoTemporaryFile) {
    ASSERT_TRUE(write_file(dir_ / "t.yaml", "old"));
    ASSERT_TRUE(replace_file(dir_ / "t.yaml", "new"));
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    EXPECT_EQ(place_new_file(dir_ / "t.yaml", "other").error().code, EEXIST);
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    std::filesystem::create_symlink(dir_ / "t.yaml", dir_ / "l.yaml");
    EXPECT_EQ(place_new_file(dir_ / "l.yaml", "through").error().code, EEXIST);
    ASSERT_TRUE(place_new_file(dir_ / "n.yaml", "fresh"));
    EXPECT_EQ(read_file(dir_ / "n.yaml"), "fresh");
    // A replacement replaces a planted link itself, never the file it points at.
    ASSERT_TRUE(replace_file(dir_ / "l.yaml", "own"));
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    EXPECT_EQ(read_file(dir_ / "l.yaml"), "own");
    // What a killed write leaves is removed at the next start.
    ASSERT_TRUE(write_file(dir_ / ".t.yaml.tmp-1", "cut"));
    remove_temporary_files(dir_);
    auto listed = list_folder(dir_);
    ASSERT_TRUE(listed);
    std::sort(listed->begin(), listed->end());
    EXPECT_EQ(*listed, (std::vector{dir_ / "l.yaml", dir_ / "n.yaml", dir_ / "t.yaml"}));
}

// A lock file is made empty where none is, opened where one is, and never through a link or
// as a folder; a removal takes the name, not what a link points to.
TEST_F(TempDir, OpensLockFilesAndRemovesFiles) {
    ASSERT_TRUE(write_file(dir_ / "target", "kept"));
    std::filesystem::create_symlink(dir_ / "target", dir_ / "link");
    std::filesystem::create_directory(dir_ / "folder");
    ASSERT_TRUE(write_file(dir_ / "held", "content"));
    struct Case {
        const char* name;
        int error;  // 0: opened
    };
    for (const Case& c : {Case{"fresh", 0}, Case{"held", 0}, Case{"link", NOT_REGULAR_FILE},
                          Case{"folder", NOT_REGULAR_FILE}, Case{"missing/lock", ENOENT}}) {
        auto opened = File::open_for_lock(dir_ / c.name);
        EXPECT_EQ(opened ? 0 : opened.error().code, c.error) << c.name;
    }
    EXPECT_EQ(read_file(dir_ / "fresh").value(), "");
    EXPECT_EQ(read_file(dir_ / "held").value(), "content");

    ASSERT_TRUE(remove_file(dir_ / "link"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link"));
    EXPECT_EQ(read_file(dir_ / "target").value(), "kept");
    auto again = remove_file(dir_ / "link");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ENOENT);
}

}  // namespace
}  // namespace movra::text
