#pragma once
// Folders: an open folder is the descriptor every file in it is opened, created, placed, removed
// and listed from, so that the folder a path named once stays the folder of every step after,
// whatever is renamed or linked meanwhile. Placing a file whole, removing one and listing a folder
// go through it, whether the caller holds the folder open or names it by a path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file.hpp"

namespace movra::os {

// Makes the folder `path` and every missing folder above it; a folder already there is no failure.
std::expected<void, IoError> make_folders(const std::filesystem::path& path);

class Folder {
public:
    Folder() = default;

    // The folder at `path`. Without `follow_link` a final link is refused (NOT_REGULAR_FOLDER);
    // ENOTDIR for anything else that is no folder.
    static std::expected<Folder, IoError> open(const std::filesystem::path& path, bool follow_link);
    // The folder `name` in this one, never through a link.
    std::expected<Folder, IoError> open_folder(const std::filesystem::path& name) const;
    // A descriptor of its own for the same folder.
    std::expected<Folder, IoError> duplicate() const;

    int get() const { return fd_.get(); }
    bool valid() const { return fd_.valid(); }

    // The folder itself.
    std::expected<Status, IoError> status() const;
    // `name` in this folder, a final link looked at itself.
    std::expected<Status, IoError> status(const std::filesystem::path& name) const;
    // The one listing of a folder: its entries' names in the order the system gives them, "." and
    // ".." left out. A listing that breaks off fails: a partial one would pass for a whole one.
    std::expected<std::vector<std::string>, IoError> names() const;

    // `name` for reading, as File::open_regular opens a path.
    std::expected<File, IoError> open_regular(const std::filesystem::path& name) const;
    // A new file `name` for writing, only when nothing is there (EEXIST) and never through a link.
    std::expected<File, IoError> create_new(const std::filesystem::path& name) const;
    // The first free name of the series, created as create_new creates one: the file and its name.
    std::expected<std::pair<File, std::string>, IoError> create_first_free(const NameForm& form) const;
    // `relative` beneath this folder, opened for appending (and reading back its end) with no link
    // followed at any step, and only a regular file with no other name: NOT_REGULAR_FILE for a
    // link on the way or anything else, EXDEV for a path that leaves the folder,
    // MORE_THAN_ONE_NAME for a file linked elsewhere.
    std::expected<File, IoError> open_append_beneath(const std::filesystem::path& relative) const;

    // Puts `bytes` at `name` whole or not at all, even across a crash: written under a temporary
    // name beside it (see PendingFile), flushed, renamed over it (only where nothing is without
    // `replace`: EEXIST then), and the folder flushed.
    std::expected<void, IoError> place(const std::string& name, std::string_view bytes, bool replace) const;
    // Removes `name` (a link itself, never what it points to) and flushes the folder, so that the
    // removal survives a crash; ENOENT when nothing is there.
    std::expected<void, IoError> remove(const std::filesystem::path& name) const;
    // Removes the regular files whose names `leftover` takes: what a killed writer left.
    void remove_files(const std::function<bool(std::string_view)>& leftover) const;
    // Makes the folder's entries survive a crash of the machine.
    std::expected<void, IoError> sync() const;
    // Takes the advisory lock of this descriptor without waiting: EWOULDBLOCK while another
    // holds it. It goes with the descriptor.
    std::expected<void, IoError> try_lock() const;
    // Whether this folder is the folder `other` or lies anywhere beneath it, as the system's ".."
    // leads up from here.
    bool within(const Identity& other) const;
    // The same for any of `others`.
    bool within(std::span<const Identity> others) const;
    // The folders beneath this one, at any depth, by what the system knows them as: each opened
    // from the one above it without following a link. What a folder that cannot be opened or
    // listed holds is left out; at most `most` are answered.
    std::vector<Identity> folders_beneath(std::size_t most) const;

private:
    explicit Folder(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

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
        : file_(std::move(file)),
          folder_(std::move(folder)),
          where_(std::move(where)),
          temporary_(std::move(temporary)) {}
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
// The caller holds the file's lock (FileLock); a writer that takes none and adds to the file
// meanwhile is never cut away: the file is cut only while it still ends where its end was read,
// CHANGED_MEANWHILE (the side file removed, the file untouched) otherwise.
std::expected<std::optional<std::string>, IoError> set_aside_cut_line(const Folder& folder, File& file,
                                                                      const NameForm& form, std::size_t most);

// The entries of a folder, in the order the system gives them. A folder that cannot be listed, or
// a listing that breaks off, gives "{folder}: {system error}": a partial listing would pass for a
// whole one.
std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir);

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

// How `Folder::open_append_beneath` resolves a path: by the kernel's own refusal of links, or name
// by name where the kernel has none (every step a no-follow open of a folder).
enum class Beneath { Kernel, NameByName };
std::expected<Fd, IoError> open_beneath(const Folder& folder, const std::filesystem::path& relative, int flags,
                                        Beneath how = Beneath::Kernel);

}  // namespace movra::os
