#pragma once
// An open folder: the descriptor every file in it is opened, created, placed, removed and listed
// from, so that the folder a path named once stays the folder of every step after, whatever is
// renamed or linked meanwhile.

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

class File;

// A file as the system knows it, whatever names reach it: its device and inode.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What a name is, as the system's look-up gives it.
struct Status {
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::Other;
    Identity identity;
    std::uint32_t mode = 0;
    std::uint64_t links = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// `path` looked up, its final link followed or not.
std::expected<Status, IoError> status(const std::filesystem::path& path, bool follow_link);
// What the open descriptor `fd` is.
std::expected<Status, IoError> status(int fd);
// Makes the folder `path` and every missing folder above it; a folder already there is no failure.
std::expected<void, IoError> make_folders(const std::filesystem::path& path);

// The n-th name (n from 1) of a series that a search for a free name goes through.
using NameForm = std::function<std::string(unsigned n)>;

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

private:
    explicit Folder(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// How `Folder::open_append_beneath` resolves a path: by the kernel's own refusal of links, or name
// by name where the kernel has none (every step a no-follow open of a folder).
enum class Beneath { Kernel, NameByName };
std::expected<Fd, IoError> open_beneath(const Folder& folder, const std::filesystem::path& relative, int flags,
                                        Beneath how = Beneath::Kernel);

}  // namespace movra::os
