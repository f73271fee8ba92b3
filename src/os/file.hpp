#pragma once
// Files: reading only regular files, creating new ones, and the one way a file is closed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fd.hpp"
#include "os/folder.hpp"

namespace movra::os {

// A path as this platform shows it, with "/".
std::string display_path(const std::filesystem::path& path);

// "{path}: {os error text}"; for NOT_REGULAR_FILE "{path} is not a regular file", for
// NOT_REGULAR_FOLDER "{path} is not a folder".
std::string path_error(const std::filesystem::path& path, int code);

// An open file. `close()` closes it now and says whether the writes before it were kept; the
// destructor closes what was not closed and reports nothing, so a file whose writes matter is
// closed with `close()`.
class File {
public:
    File() = default;
    explicit File(Fd fd) : fd_(std::move(fd)) {}

    // Opens `path` for reading without following a final link and without blocking (a FIFO, a
    // device), and only when it is a regular file: NOT_REGULAR_FILE otherwise, EISDIR for a folder.
    static std::expected<File, IoError> open_regular(const std::filesystem::path& path);
    // The same for `name` in the open folder `folder`, a relative name read from there.
    static std::expected<File, IoError> open_regular_at(int folder, const std::filesystem::path& name);
    // Creates `path` for writing, only when nothing is there (EEXIST) and never through a link.
    static std::expected<File, IoError> create_new(const std::filesystem::path& path);
    // The same for `name` in the open folder `folder`.
    static std::expected<File, IoError> create_new_at(int folder, const std::filesystem::path& name);
    // Opens `path` to hold an advisory lock on it, made empty when nothing is there; never
    // through a link, and only a regular file (NOT_REGULAR_FILE otherwise). It is opened for
    // reading alone, so that taking and dropping the lock tells no watcher of the folder that
    // anything was written.
    static std::expected<File, IoError> open_for_lock(const std::filesystem::path& path);

    int get() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }
    std::expected<void, IoError> write(std::string_view bytes);
    // Makes what was written survive a crash of the machine.
    std::expected<void, IoError> sync();
    // What the open file is now.
    std::expected<Status, IoError> status() const;
    // What the file holds after its last line feed (all of it when it has none), read back from
    // its end; EFBIG when that is more than `most` bytes.
    std::expected<std::string, IoError> after_last_line(std::size_t most) const;
    // Cuts the file back to its first `size` bytes, and makes that survive a crash.
    std::expected<void, IoError> cut_to(std::uint64_t size);
    std::expected<void, IoError> close();
    // The descriptor, for a reader of its own; this file holds nothing after.
    Fd release() && { return std::move(fd_); }

private:
    Fd fd_;
};

// A file this call made, and its name.
struct NewFile {
    File file;
    std::filesystem::path path;
};

// `stem` + `suffix`, then `stem-2` + `suffix`, `stem-3` + `suffix`, ...
NameForm dashed_names(std::string stem, std::string suffix);

// How many names of a series a search tries before it answers EEXIST: a folder that refuses every
// name, or is full of them, cannot keep it going.
inline constexpr unsigned MOST_NAMES_TRIED = 100000;

// Takes a name for the search: succeeds, answers EEXIST for a name that is taken, or fails.
using NameClaim = std::function<std::expected<void, IoError>(const std::filesystem::path&)>;
// The one search for a free name: `form(1)`, `form(2)`, ... in `folder`, each handed to `claim`
// until one is claimed (its path is answered) or a claim fails for another reason than EEXIST.
std::expected<std::filesystem::path, IoError> first_free(const std::filesystem::path& folder, const NameForm& form,
                                                         const NameClaim& claim);

// The first name of the series at which nothing is in `folder`, a dangling link included; a name
// whose look-up fails otherwise than "not there" counts as taken. Only a look: whatever is then
// written under the name is still created exclusively, so that a file coming between is kept.
std::expected<std::filesystem::path, IoError> free_path(const std::filesystem::path& folder, const NameForm& form);

// Creates the first free name of the series in `folder` (exclusively, never through a link), so a
// new file never replaces another.
std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, const NameForm& form);
// The same for the series `dashed_names(stem, suffix)`.
std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view suffix);

// A file written under a temporary name beside its place, and put there only once whole: a failure
// or a crash before leaves nothing under the real name. Placing flushes the file, renames it, then
// flushes the folder; the file stays open for more writes after. A file never placed is removed
// when this goes (a killed program's is removed by remove_temporary_files).
class PendingFile {
public:
    // A temporary file in `folder` for a file to be called `name`: ".<name>.tmp-<n>".
    static std::expected<PendingFile, IoError> create(const std::filesystem::path& folder, std::string_view name);
    // The same in the open folder `folder`, which this holds from now on.
    static std::expected<PendingFile, IoError> create(Folder folder, std::string_view name);
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    ~PendingFile();

    File& file() { return file_; }
    // Flushes and closes the file, for one that is written no more: a write lost at the close then
    // stops it from being placed.
    std::expected<void, IoError> close();
    // Put at `name` in its folder (a path's file name is taken), in the place of whatever is
    // there (a link itself, never what it points at).
    std::expected<void, IoError> replace(const std::filesystem::path& name);
    // Put at `name` only when nothing is there: EEXIST, and nothing placed, otherwise.
    std::expected<void, IoError> place_new(const std::filesystem::path& name);
    // Put at the first name of the series that nothing in its folder has; answers that name
    // beside the folder's path as it was given (none for an open folder).
    std::expected<std::filesystem::path, IoError> place_first_free(const NameForm& form);
    // Whether it was renamed into its place (a failure to flush the folder after still leaves it there).
    bool placed() const { return temporary_.empty(); }

private:
    PendingFile(File file, Folder folder, std::filesystem::path where, std::string temporary)
        : file_(std::move(file)), folder_(std::move(folder)), where_(std::move(where)), temporary_(std::move(temporary)) {}
    std::expected<void, IoError> place(const std::filesystem::path& name, bool replace);

    File file_;
    Folder folder_;
    std::filesystem::path where_;  // the folder's path, when it was opened by one
    std::string temporary_;        // empty once placed
};

// Makes the open `file` of `folder` end with a whole line. The bytes after its last line feed, a
// line cut by a crash, first go into a new file of `form`'s series in `folder` (created
// exclusively, flushed), and only then is the file cut back to its last line feed and flushed: a
// crash between leaves the piece in both, never in neither. Answers the new file's name; none when
// the file ended whole. EFBIG, and nothing changed, when the piece is longer than `most` bytes.
std::expected<std::optional<std::string>, IoError> set_aside_cut_line(const Folder& folder, File& file,
                                                                      const NameForm& form, std::size_t most);

// Whether `file` lies in `folder` itself (not deeper), both as the system resolves them (a final
// link of `file` included); false when either cannot be resolved.
bool in_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

// The entries of a folder, in the order the system gives them. A folder that cannot be listed, or
// a listing that breaks off, gives "{folder}: {system error}": a partial listing would pass for a
// whole one.
std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir);

// The one loop that reads a file whole: the open `file` read onto the end of `out`, straight into
// its room, until the file ends, `out` holds `most` bytes, or `enough` holds for what `out` holds
// (asked before each read of at most 64 KiB). For a file of known size, reserve a byte more than
// it: the read that finds the end then needs no more room.
std::expected<void, IoError> read_onto(const File& file, std::string& out, std::size_t most = SIZE_MAX,
                                       const std::function<bool(std::string_view)>& enough = nullptr);
// The whole of a regular file (see File::open_regular).
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// The start of a regular file (see File::open_regular): read piece by piece until `enough` holds
// for what was read so far, the file ends, or `most` bytes were read. What `enough` first held for
// may be followed by more of the file's bytes, up to a piece's worth.
std::expected<std::string, IoError> read_prefix(const std::filesystem::path& path, std::size_t most,
                                                const std::function<bool(std::string_view)>& enough = nullptr);
// The whole file as text: the system's message when it cannot be read, "stream did not contain
// valid UTF-8" when its bytes are no UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// Puts `bytes` at `path` whole or not at all, even across a crash: written to a new temporary
// name in the same folder (created exclusively, never through a link), flushed, renamed over
// `path`, and the folder flushed. A failure leaves `path` as it was and no temporary file.
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The same for a file that must be new: EEXIST, and nothing written, when anything is at `path`.
std::expected<void, IoError> place_new_file(const std::filesystem::path& path, std::string_view bytes);
// Copies the regular file `from` to `to` as place_new_file places one: EEXIST, and nothing
// written, when anything is at `to`.
std::expected<void, IoError> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file at `path` (never what a link points to) and flushes its folder, so that the
// removal survives a crash; ENOENT when nothing is there.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// The names a PendingFile is written under first: ".<name>.tmp-<n>". They end in no suffix a folder's reader
// takes, and a start removes leftovers (remove_temporary_files).
bool is_temporary_name(std::string_view name);
// Removes the temporary files a killed writer left in `folder`.
void remove_temporary_files(const std::filesystem::path& folder);

}  // namespace movra::os
