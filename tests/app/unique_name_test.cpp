/*
 * Checks how a duplicate file name is made. numbered_name puts " (n)" before the part the rows
 * below treat as the extension. unique_path returns the first path in a folder that no entry of
 * any kind occupies: it tries the bare name first, then counts up from 2.
 */
#include "app/unique_name.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace movra::app {
namespace {

// One row of the table: the name, the number to insert, and the exact name expected back.
struct NumberedCase {
    const char* name;
    unsigned n;
    const char* expected;
};

class NumberedName : public testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedName, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(numbered_name(GetParam().name, GetParam().n), GetParam().expected);
}

// In these rows the extension is the longest tail that starts with a dot and holds no space. In
// "v1.2.3 notes.txt" only ".txt" qualifies, because the earlier dots have a space after them. A
// leading dot, as in ".profile", starts no extension. A lone trailing dot stays after the number.
// The number is written unpadded, so 10 gives "(10)". Bytes above 0x7F in the stem are kept as
// they are.
INSTANTIATE_TEST_SUITE_P(Names, NumberedName,
                         testing::Values(NumberedCase{"report.txt", 2, "report (2).txt"},
                                         NumberedCase{"recording.capture.jsonl", 2, "recording (2).capture.jsonl"},
                                         NumberedCase{"ride 2024-05-01.capture.jsonl", 3,
                                                      "ride 2024-05-01 (3).capture.jsonl"},
                                         NumberedCase{"archive.tar.gz", 10, "archive (10).tar.gz"},
                                         NumberedCase{"v1.2.3 notes.txt", 2, "v1.2.3 notes (2).txt"},
                                         NumberedCase{"README", 2, "README (2)"},
                                         NumberedCase{".profile", 2, ".profile (2)"},
                                         NumberedCase{".config.json", 2, ".config (2).json"},
                                         NumberedCase{"trailing.", 2, "trailing (2)."},
                                         NumberedCase{"caf\xC3\xA9.jsonl", 2, "caf\xC3\xA9 (2).jsonl"}));

// Each test gets its own temporary folder.
class UniquePath : public testing::Test {
protected:
    // The content is written so a test can read it back and show the file was not overwritten.
    void make_file(const std::string& name) const { dir.write(name, "kept"); }

    const test::TempDir dir{"movra-downloads"};
    // This reference is bound to dir's path when the fixture is built, so it must stay declared
    // after dir.
    const std::filesystem::path& folder = dir.root();
};

TEST_F(UniquePath, IsTheNameItselfWhenNothingHasIt) {
    EXPECT_EQ(unique_path(folder, "ride.capture.jsonl"), folder / "ride.capture.jsonl");
}

// Four kinds of entry take names here: two regular files, a directory and a dangling symlink. The
// expected "(5)" shows that each of them counts as taken.
TEST_F(UniquePath, SkipsEveryNameThatIsTakenAndLeavesThoseFilesAlone) {
    make_file("ride.capture.jsonl");
    make_file("ride (2).capture.jsonl");
    std::filesystem::create_directory(folder / "ride (3).capture.jsonl");
    // The link points at "nowhere", which is never created. A check that follows links would miss
    // it, but unique_path must still skip this name.
    std::filesystem::create_symlink(folder / "nowhere", folder / "ride (4).capture.jsonl");
    EXPECT_EQ(unique_path(folder, "ride.capture.jsonl"), folder / "ride (5).capture.jsonl");
    // Reading back "kept" shows the existing file with the bare name was left untouched.
    std::ifstream kept(folder / "ride.capture.jsonl");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
}

// "a (3).txt" exists but "a (2).txt" does not. The search goes up from 2 and stops at the first
// free name, not past the highest taken one.
TEST_F(UniquePath, FillsTheFirstGap) {
    make_file("a.txt");
    make_file("a (3).txt");
    EXPECT_EQ(unique_path(folder, "a.txt"), folder / "a (2).txt");
}

}  // namespace
}  // namespace movra::app
