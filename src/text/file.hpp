#pragma once
// Files: reading only regular files, creating new ones, and the one way a file is closed.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/fd.hpp"

namespace movra::text {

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

// Creates the first free name of `stem` + `suffix`, `stem-2` + `suffix`, `stem-3` + `suffix`, ...
// in `folder` (created exclusively, never through a link), so a new file never replaces another.
std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view suffix);

// The entries of a folder, in the order the system gives them. A folder that cannot be listed, or
// a listing that breaks off, gives "{folder}: {system error}": a partial listing would pass for a
// whole one.
std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir);

// The whole of a regular file (see File::open_regular).
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// The whole file as text: the system's message when it cannot be read, "stream did not contain
// valid UTF-8" when its bytes are no UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);
// Writes the whole file (created or truncated).
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes);

// Puts `bytes` at `path` whole or not at all, even across a crash: written to a new temporary
// name in the same folder (created exclusively, never through a link), flushed, renamed over
// `path`, and the folder flushed. A failure leaves `path` as it was and no temporary file.
std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The same for a file that must be new: EEXIST, and nothing written, when anything is at `path`.
std::expected<void, IoError> place_new_file(const std::filesystem::path& path, std::string_view bytes);
// Removes the file at `path` (never what a link points to) and flushes its folder, so that the
// removal survives a crash; ENOENT when nothing is there.
std::expected<void, IoError> remove_file(const std::filesystem::path& path);
// The names replace_file writes first: ".<name>.tmp-<n>". They end in no suffix a folder's reader
// takes, and a start removes leftovers (remove_temporary_files).
bool is_temporary_name(std::string_view name);
// Removes the temporary files a killed replace_file left in `folder`.
void remove_temporary_files(const std::filesystem::path& folder);

}  // namespace movra::text
