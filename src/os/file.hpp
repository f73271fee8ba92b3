#pragma once
// Files: reading only regular files, creating new ones, and the one way a file is closed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/fd.hpp"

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
    // Creates `path` for writing, only when nothing is there (EEXIST) and never through a link.
    static std::expected<File, IoError> create_new(const std::filesystem::path& path);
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
    // The same from an open folder's descriptor, for Folder alone: a folder is passed as a Folder.
    friend class Folder;
    static std::expected<File, IoError> open_regular_at(int folder, const std::filesystem::path& name);
    static std::expected<File, IoError> create_new_at(int folder, const std::filesystem::path& name);

    Fd fd_;
};

// The n-th name (n from 1) of a series that a search for a free name goes through.
using NameForm = std::function<std::string(unsigned n)>;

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

// Whether `file` lies in `folder` itself (not deeper), both as the system resolves them (a final
// link of `file` included); false when either cannot be resolved.
bool in_folder(const std::filesystem::path& file, const std::filesystem::path& folder);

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

}  // namespace movra::os
