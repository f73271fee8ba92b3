#include "text/file.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace movra::text
