/*
 * Exercises the os layer's file reads, writes, folder listing, name choosing and placement of
 * whole files, each fixture test working in a fresh temporary folder. Tests build real files,
 * links, FIFOs and folders with std::filesystem, call the os functions, then compare the bytes
 * read back or the error code carried in the returned error. Besides system errno values, the
 * codes NOT_REGULAR_FILE and NOT_REGULAR_FOLDER mark paths refused for their kind. Free names come
 * from a NameForm that turns 1, 2, 3 into candidate names, tried in that order.
 */
#include "os/file.hpp"
#include "os/folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace movra::os {
namespace {

using movra::test::write_file;

// Gives each test its own temporary folder; dir_ is declared after temp because members initialise
// in declaration order, and it must bind to a root that already exists.
class TempDir : public ::testing::Test {
protected:
    const test::TempDir temp{"movra-file-test"};
    const std::filesystem::path& dir_ = temp.root();
};

// The text is the system message followed by "(os error N)"; the expected numbers are the Linux
// values of ENOENT and EACCES, and path_error puts the path and a colon in front.
TEST(OsError, ReadsTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(path_error("registry/fields/a.yaml", ENOENT),
              "registry/fields/a.yaml: No such file or directory (os error 2)");
}

// The two parts are joined with a forward slash, which is what display_path must keep in its
// output.
TEST(DisplayPath, UsesForwardSlashes) {
    EXPECT_EQ(display_path(std::filesystem::path("tables") / "trainer.yaml"), "tables/trainer.yaml");
}

TEST_F(TempDir, WritesAndReadsBackWholeFiles) {
    auto path = dir_ / "x.bin";
    // The length is given because the bytes hold a NUL, at which a plain C string would end; the
    // 0xFF checks that bytes pass through unchanged.
    std::string bytes("a\0b\xFF\n", 5);
    ASSERT_TRUE(write_file(path, bytes));
    EXPECT_EQ(read_file(path), bytes);
    // A second write replaces the whole file rather than overwriting its start.
    ASSERT_TRUE(write_file(path, "z"));
    EXPECT_EQ(read_file(path), "z");
    // An empty write still leaves a file: the read succeeds with an empty string instead of
    // failing.
    ASSERT_TRUE(write_file(path, ""));
    EXPECT_EQ(read_file(path), "");
}

TEST_F(TempDir, ReportsTheErrorCode) {
    auto missing = read_file(dir_ / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    // Reading the folder itself fails with EISDIR instead of returning its bytes or an empty
    // string.
    auto dir = read_file(dir_);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().code, EISDIR);

    // write_file makes no missing parent folder, so the absent "no" gives ENOENT.
    auto no_parent = write_file(dir_ / "no" / "such", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().code, ENOENT);
}

// What a link, a device or a FIFO at a path does to a read: refused at once, never followed and
// never waited on.
}  // namespace
}  // namespace movra::os

namespace movra::os {
namespace {

using movra::test::write_file;

// read_utf8_file's error is a plain string: the UTF-8 message for bad bytes, otherwise the system
// text without the path; a lone 0xE9 followed by a newline is not a valid sequence.
TEST_F(TempDir, ReadsUtf8FilesAndSaysWhyNot) {
    ASSERT_TRUE(write_file(dir_ / "ok.yaml", "caf\xC3\xA9\n"));
    ASSERT_TRUE(write_file(dir_ / "bad.yaml", "caf\xE9\n"));
    EXPECT_EQ(read_utf8_file(dir_ / "ok.yaml"), "caf\xC3\xA9\n");
    EXPECT_EQ(read_utf8_file(dir_ / "bad.yaml").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_utf8_file(dir_ / "none.yaml").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_utf8_file(dir_).error(), "Is a directory (os error 21)");
}

// The start of a file: up to where the caller has enough, at most a given length, and a file
// refused as a whole read refuses it.
TEST_F(TempDir, ReadsAPrefixUntilEnoughOrTheMost) {
    const std::string text = "first line\n" + std::string(200000, 'x') + "\nlast\n";
    ASSERT_TRUE(write_file(dir_ / "f", text));
    // The enough test is called with the bytes read so far; read_prefix stops reading once it
    // returns true.
    const auto has_line = [](std::string_view so_far) { return so_far.find('\n') != std::string_view::npos; };
    // SIZE_MAX as the most puts no cap on length, so only has_line can stop the read early.
    auto line = read_prefix(dir_ / "f", SIZE_MAX, has_line);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("first line\n"));
    EXPECT_LT(line->size(), text.size());  // stopped once a piece held the line
    // Without a test the read stops at the most: 5 bytes gives "first".
    EXPECT_EQ(read_prefix(dir_ / "f", 5), "first");
    EXPECT_EQ(read_prefix(dir_ / "f", SIZE_MAX), text);  // nothing is ever enough: the whole file
    // A most of 0 yields an empty prefix even though the file has a line.
    EXPECT_EQ(read_prefix(dir_ / "f", 0, has_line), "");
    ASSERT_TRUE(write_file(dir_ / "empty", ""));
    EXPECT_EQ(read_prefix(dir_ / "empty", 100, has_line), "");
    EXPECT_EQ(read_prefix(dir_ / "none", 100).error().code, ENOENT);
    EXPECT_EQ(read_prefix(dir_, 100).error().code, EISDIR);
    // A FIFO is refused as not a regular file instead of opened, so the read never blocks waiting
    // for a writer.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_prefix(dir_ / "fifo", 100, has_line).error().code, NOT_REGULAR_FILE);
}

// list_folder returns full paths in no promised order, hence the sort; its errors are path_error
// texts.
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
    // A link to a file, a link to a device, a FIFO and a device itself are each refused with the
    // same code.
    for (const auto& path : {dir_ / "link", dir_ / "zero", dir_ / "fifo", std::filesystem::path("/dev/zero")}) {
        auto read = read_file(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().code, NOT_REGULAR_FILE) << path;
        EXPECT_EQ(read_utf8_file(path).error(), "not a regular file");
        // For this code path_error writes "<path> is not a regular file", with no colon or system
        // text.
        EXPECT_EQ(path_error(path, read.error().code), display_path(path) + " is not a regular file");
    }
    // A write does not go through a link either.
    EXPECT_EQ(write_file(dir_ / "link", "y").error().code, NOT_REGULAR_FILE);
    // The refused write left the link's target unchanged.
    EXPECT_EQ(read_file(dir_ / "real"), "x");
}

TEST_F(TempDir, NewFilesTakeTheFirstFreeNameAndCloseReports) {
    ASSERT_TRUE(write_file(dir_ / "rec.capture.jsonl", "kept"));
    // A link to a device still takes its name, so after rec and rec-2 the free name is rec-3.
    std::filesystem::create_symlink("/dev/null", dir_ / "rec-2.capture.jsonl");
    auto made = create_first_free(dir_, "rec", ".capture.jsonl");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path, dir_ / "rec-3.capture.jsonl");
    ASSERT_TRUE(made->file.write("new"));
    EXPECT_TRUE(made->file.close());
    // A second close gives EBADF: the first released the descriptor.
    EXPECT_EQ(made->file.close().error().code, EBADF);
    EXPECT_EQ(read_file(dir_ / "rec-3.capture.jsonl"), "new");
    EXPECT_EQ(read_file(dir_ / "rec.capture.jsonl"), "kept");
    // create_new never opens an existing file; it fails with EEXIST.
    EXPECT_EQ(File::create_new(dir_ / "rec.capture.jsonl").error().code, EEXIST);
}

TEST_F(TempDir, AFreeNameFollowsItsFormPastEveryKindOfTakenName) {
    // Form where 1 is the bare name and every later n adds " (n)" before the extension.
    const NameForm parenthesised = [](unsigned n) {
        return n == 1 ? std::string("a.txt") : "a (" + std::to_string(n) + ").txt";
    };
    struct Case {
        const char* what;
        NameForm form;
        std::vector<std::string> files, links, folders;
        std::string expected;
    };
    // "the first gap" shows the search takes the smallest free n, not one past the highest taken;
    // with an empty suffix, dashed_names keeps the stem for n = 1 and appends "-2" for n = 2,
    // giving ".x.tmp-1-2".
    const Case cases[] = {
        {"nothing taken", dashed_names("rec", ".capture.jsonl"), {}, {}, {}, "rec.capture.jsonl"},
        {"a file, a dangling link and a folder",
         dashed_names("rec", ".capture.jsonl"),
         {"rec.capture.jsonl"},
         {"rec-2.capture.jsonl"},
         {"rec-3.capture.jsonl"},
         "rec-4.capture.jsonl"},
        {"the first gap", parenthesised, {"a.txt", "a (3).txt"}, {}, {}, "a (2).txt"},
        {"no stem of its own", dashed_names(".x.tmp-1", ""), {".x.tmp-1"}, {}, {}, ".x.tmp-1-2"},
    };
    for (const Case& c : cases) {
        const test::TempDir folder{"movra-first-free"};
        for (const auto& name : c.files) ASSERT_TRUE(write_file(folder.root() / name, "kept"));
        for (const auto& name : c.links) std::filesystem::create_symlink(folder.root() / "nowhere", folder.root() / name);
        for (const auto& name : c.folders) std::filesystem::create_directory(folder.root() / name);
        // free_path only names the path; create_first_free must then create at that same name and
        // leave every existing file as it was.
        EXPECT_EQ(free_path(folder.root(), c.form), folder.root() / c.expected) << c.what;
        auto made = create_first_free(folder.root(), c.form);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(made->path, folder.root() / c.expected) << c.what;
        for (const auto& name : c.files) EXPECT_EQ(read_file(folder.root() / name), "kept") << c.what;
    }
}

TEST(FirstFree, StopsAtAnotherFailureAndAfterTheMostNames) {
    const NameForm form = [](unsigned n) { return std::to_string(n); };
    unsigned tries = 0;
    // Every try answers EEXIST, so first_free moves on until MOST_NAMES_TRIED names are spent and
    // returns that last EEXIST.
    auto full = first_free("/nowhere", form, [&](const std::filesystem::path&) -> std::expected<void, IoError> {
        ++tries;
        return std::unexpected(IoError{EEXIST});
    });
    EXPECT_EQ(full.error().code, EEXIST);
    EXPECT_EQ(tries, MOST_NAMES_TRIED);
    tries = 0;
    // Tries one and two give EEXIST, the third EACCES: any code other than EEXIST stops the search
    // at once.
    auto refused = first_free("/nowhere", form, [&](const std::filesystem::path&) -> std::expected<void, IoError> {
        return std::unexpected(IoError{++tries < 3 ? EEXIST : EACCES});
    });
    EXPECT_EQ(refused.error().code, EACCES);
    EXPECT_EQ(tries, 3u);
    // Each candidate is the folder joined with the form's name, so n = 3 gives "/f/3".
    auto third = first_free("/f", form, [&](const std::filesystem::path& path) -> std::expected<void, IoError> {
        if (path != "/f/3") return std::unexpected(IoError{EEXIST});
        return {};
    });
    EXPECT_EQ(third, std::filesystem::path("/f/3"));
}

TEST_F(TempDir, APendingFileIsSeenOnlyOnceItIsPlacedWhole) {
    auto names = [&] {
        auto listed = list_folder(dir_);
        std::vector<std::string> out;
        for (const auto& path : listed.value()) out.push_back(path.filename().native());
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_TRUE(write_file(dir_ / "up.capture.jsonl", "kept"));
    {
        // Never placed: it goes with its writer.
        auto dropped = PendingFile::create(dir_, "up.capture.jsonl");
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->file().write("half"));
        // The unplaced file lives under a hidden temporary name, a dot before the target name and
        // ".tmp-1" after it.
        EXPECT_EQ(names(), (std::vector<std::string>{".up.capture.jsonl.tmp-1", "up.capture.jsonl"}));
        // place_new refuses a taken target with EEXIST and leaves the kept file untouched.
        EXPECT_EQ(dropped->place_new(dir_ / "up.capture.jsonl").error().code, EEXIST);
    }
    // Leaving the scope removed the temporary file of the pending file that was never placed.
    EXPECT_EQ(names(), std::vector<std::string>{"up.capture.jsonl"});

    auto pending = PendingFile::create(dir_, "up.capture.jsonl");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->file().write("whole"));
    // up.capture.jsonl is taken, so the first free name of the form is up-2.capture.jsonl.
    auto placed = pending->place_first_free(dashed_names("up", ".capture.jsonl"));
    ASSERT_TRUE(placed);
    EXPECT_EQ(*placed, dir_ / "up-2.capture.jsonl");
    // Still open after it is placed: what comes next is added to it.
    ASSERT_TRUE(pending->file().write(" and more"));
    ASSERT_TRUE(pending->file().close());
    EXPECT_EQ(read_file(dir_ / "up-2.capture.jsonl"), "whole and more");
    EXPECT_EQ(read_file(dir_ / "up.capture.jsonl"), "kept");
    EXPECT_EQ(names(), (std::vector<std::string>{"up-2.capture.jsonl", "up.capture.jsonl"}));
    // Placed once only.
    EXPECT_EQ(pending->replace(dir_ / "up.capture.jsonl").error().code, EBADF);
}

// A folder the person reached through a link (a captures folder kept on another disk) takes
// placed files as any other does.
TEST_F(TempDir, FilesArePlacedInAFolderReachedThroughALink) {
    // Here the link is a folder along the path, which is followed, unlike a link standing at the
    // file's own name.
    std::filesystem::create_directory(dir_ / "real");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "linked");
    ASSERT_TRUE(replace_file(dir_ / "linked" / "t.yaml", "one"));
    ASSERT_TRUE(place_new_file(dir_ / "linked" / "u.yaml", "two"));
    auto pending = PendingFile::create(dir_ / "linked", "up.capture.jsonl");
    ASSERT_TRUE(pending);
    // Closing before placing still lets the file be placed, as an empty file under the first free
    // name.
    ASSERT_TRUE(pending->close());
    EXPECT_EQ(pending->place_first_free(dashed_names("up", ".capture.jsonl")), dir_ / "linked" / "up.capture.jsonl");
    EXPECT_EQ(read_file(dir_ / "real" / "t.yaml"), "one");
    EXPECT_EQ(read_file(dir_ / "real" / "u.yaml"), "two");
    EXPECT_EQ(read_file(dir_ / "real" / "up.capture.jsonl"), "");
}

TEST_F(TempDir, AppendsGoOnlyToAnExistingFileNeverThroughALink) {
    ASSERT_TRUE(write_file(dir_ / "a.jsonl", "one\n"));
    auto folder = Folder::open(dir_, false);
    ASSERT_TRUE(folder);
    auto file = folder->open_append_beneath("a.jsonl");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("two\n"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(dir_ / "a.jsonl"), "one\ntwo\n");
    // open_append_beneath never creates: a missing name gives ENOENT and no file is left behind.
    EXPECT_EQ(folder->open_append_beneath("missing").error().code, ENOENT);
    std::filesystem::create_symlink(dir_ / "a.jsonl", dir_ / "link");
    EXPECT_EQ(folder->open_append_beneath("link").error().code, NOT_REGULAR_FILE);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Folder::open's second argument allows the final name to be a link; without it a link gives
// NOT_REGULAR_FOLDER, and a regular file gives ENOTDIR.
TEST_F(TempDir, AFolderOpensThroughALinkOnlyWhenAsked) {
    std::filesystem::create_directory(dir_ / "real");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
    ASSERT_TRUE(write_file(dir_ / "file", "x"));
    EXPECT_TRUE(Folder::open(dir_ / "real", false));
    EXPECT_TRUE(Folder::open(dir_ / "link", true));
    EXPECT_EQ(Folder::open(dir_ / "link", false).error().code, NOT_REGULAR_FOLDER);
    EXPECT_EQ(Folder::open(dir_ / "file", false).error().code, ENOTDIR);
    EXPECT_EQ(Folder::open(dir_ / "missing", true).error().code, ENOENT);
}

// The same rules from an open folder's descriptor: a folder is opened and a file created there by a
// name relative to it, never through a link.
TEST_F(TempDir, OpensAndCreatesFromAnOpenFolderByTheSameRules) {
    std::filesystem::create_directory(dir_ / "real");
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "link");
    std::filesystem::create_symlink(dir_ / "target", dir_ / "dangling");
    ASSERT_TRUE(write_file(dir_ / "file", "x"));
    auto folder = Folder::open(dir_, false);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->open_folder("real"));
    // open_folder from a descriptor has no permission to follow a link, so "link" is refused even
    // though it points at a folder.
    EXPECT_EQ(folder->open_folder("link").error().code, NOT_REGULAR_FOLDER);
    EXPECT_EQ(folder->open_folder("file").error().code, ENOTDIR);
    EXPECT_EQ(folder->open_folder("missing").error().code, ENOENT);

    auto made = folder->create_new("new");
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->write("new"));
    ASSERT_TRUE(made->close());
    EXPECT_EQ(read_file(dir_ / "new"), "new");
    EXPECT_EQ(folder->create_new("file").error().code, EEXIST);
    // A dangling link counts as taken: create_new gives EEXIST and does not create the target it
    // points at.
    EXPECT_EQ(folder->create_new("dangling").error().code, EEXIST);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));
}

// A file is in a folder when the folder holds it itself, as the system resolves both.
TEST_F(TempDir, AFileIsInTheFolderThatHoldsItItself) {
    std::filesystem::create_directories(dir_ / "captures/deeper");
    std::filesystem::create_directory_symlink(dir_ / "captures", dir_ / "also");
    ASSERT_TRUE(write_file(dir_ / "elsewhere.jsonl", "x"));
    std::filesystem::create_symlink(dir_ / "elsewhere.jsonl", dir_ / "captures/link.jsonl");
    struct Case {
        std::filesystem::path file, folder;
        bool in;
    };
    // A ".." part and a trailing slash resolve to the same folder, and so does a folder link; a
    // file one folder deeper, or a link whose target lies elsewhere, is not in the folder.
    const Case cases[] = {
        {dir_ / "captures/a.jsonl", dir_ / "captures", true},
        {dir_ / "captures/../captures/a.jsonl", dir_ / "captures/", true},
        {dir_ / "also/a.jsonl", dir_ / "captures", true},
        {dir_ / "captures/deeper/a.jsonl", dir_ / "captures", false},
        {dir_ / "a.jsonl", dir_ / "captures", false},
        {dir_ / "captures/link.jsonl", dir_ / "captures", false},
    };
    for (const Case& c : cases) EXPECT_EQ(in_folder(c.file, c.folder), c.in) << c.file << " in " << c.folder;
}

// The one whole-file read: onto what the text holds, up to the most asked, and, with a byte of room
// more than the file, without growing past it.
TEST_F(TempDir, ReadsOntoATextUpToTheMost) {
    const std::string bytes(200000, 'b');
    ASSERT_TRUE(write_file(dir_ / "f", bytes));
    // The lambda reserves room in the text first, then reads the whole file onto whatever the text
    // already holds.
    const auto read = [&](std::string out, std::size_t most, std::size_t room) {
        out.reserve(room);
        auto file = File::open_regular(dir_ / "f");
        EXPECT_TRUE(file && read_onto(*file, out, most));
        return out;
    };
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    EXPECT_EQ(read("a", SIZE_MAX, 0), std::string("a").append(bytes));
    // The most bounds the whole text, not only the bytes added: "a" plus 69999 bytes makes 70000.
    EXPECT_EQ(read("a", 70000, 0), std::string("a").append(bytes, 0, 69999));
    EXPECT_EQ(read("", 0, 0), "");
    const std::string fitted = read("", SIZE_MAX, bytes.size() + 1);
    EXPECT_EQ(fitted, bytes);
    // With room for 200001 bytes, the 200000-byte read fits and the capacity stays exactly as
    // reserved.
    EXPECT_EQ(fitted.capacity(), bytes.size() + 1);
}

TEST_F(TempDir, PlacedFilesAreWholeAndLeaveNoTemporaryFile) {
    ASSERT_TRUE(write_file(dir_ / "t.yaml", "old"));
    ASSERT_TRUE(replace_file(dir_ / "t.yaml", "new"));
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    // place_new_file never replaces: the existing t.yaml keeps "new".
    EXPECT_EQ(place_new_file(dir_ / "t.yaml", "other").error().code, EEXIST);
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    std::filesystem::create_symlink(dir_ / "t.yaml", dir_ / "l.yaml");
    // A link at the name counts as taken, so placing through it fails instead of writing to
    // t.yaml.
    EXPECT_EQ(place_new_file(dir_ / "l.yaml", "through").error().code, EEXIST);
    ASSERT_TRUE(place_new_file(dir_ / "n.yaml", "fresh"));
    EXPECT_EQ(read_file(dir_ / "n.yaml"), "fresh");
    // A replacement replaces a planted link itself, never the file it points at.
    ASSERT_TRUE(replace_file(dir_ / "l.yaml", "own"));
    EXPECT_EQ(read_file(dir_ / "t.yaml"), "new");
    EXPECT_EQ(read_file(dir_ / "l.yaml"), "own");
    // What a killed write leaves is removed at the next start.
    ASSERT_TRUE(write_file(dir_ / ".t.yaml.tmp-1", "cut"));
    // remove_temporary_files removes names of the temporary form, so only the three real names
    // remain.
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
    // open_for_lock creates a missing file empty, opens an existing one without emptying it,
    // refuses a link or folder, and fails with ENOENT when the parent is missing.
    for (const Case& c : {Case{"fresh", 0}, Case{"held", 0}, Case{"link", NOT_REGULAR_FILE},
                          Case{"folder", NOT_REGULAR_FILE}, Case{"missing/lock", ENOENT}}) {
        auto opened = File::open_for_lock(dir_ / c.name);
        EXPECT_EQ(opened ? 0 : opened.error().code, c.error) << c.name;
    }
    EXPECT_EQ(read_file(dir_ / "fresh").value(), "");
    EXPECT_EQ(read_file(dir_ / "held").value(), "content");

    // remove_file removes the link's own name; the target keeps its content, and a second removal
    // gives ENOENT.
    ASSERT_TRUE(remove_file(dir_ / "link"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link"));
    EXPECT_EQ(read_file(dir_ / "target").value(), "kept");
    auto again = remove_file(dir_ / "link");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ENOENT);
}

}  // namespace
}  // namespace movra::os
