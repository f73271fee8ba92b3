#pragma once
// A picture of a few folders to compare with a later one, where the kernel cannot be asked to
// watch them: each folder's identity and, for each entry, its name, kind, permissions, inode,
// size and its modification and change times to the nanosecond. Two pictures differ when an entry
// was added, removed, renamed, written or given other permissions in between.
//
// One thing no picture shows: a rewrite to the same size within the file system's time step of
// the previous write keeps every time. A picture holding a time that recent is `recent`, and is
// not to be trusted to show the next change. The step is told from the change times (which no
// program can set): a file system whose change times all fall on whole seconds may count in
// seconds (FAT in two), any other steps by the kernel's clock tick.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace movra::registry {

class FolderSnapshot {
public:
    // Times this close to the picture (or later) make it recent: well past a clock tick, and
    // past the two seconds of the coarsest file system.
    static constexpr std::int64_t RECENT_FINE_NS = 100'000'000;
    static constexpr std::int64_t RECENT_COARSE_NS = 3'000'000'000;

    static FolderSnapshot take(std::span<const std::filesystem::path> folders);

    bool recent() const { return recent_; }

    // An entry of a pictured folder: the folder's place in the list pictured, and a name in it.
    struct Name {
        std::size_t folder = 0;
        std::string name;
    };
    // Whether `later` pictures the same as this but for the entries named, which may have been
    // written, added or removed, and the times and sizes of the folders that hold them.
    bool same_but(const FolderSnapshot& later, std::span<const Name> changed) const;

    friend bool operator==(const FolderSnapshot& a, const FolderSnapshot& b) { return a.entries_ == b.entries_; }

private:
    struct Entry {
        std::size_t folder = 0;  // its place in the list pictured
        std::string name;        // "" for the folder itself
        int error = 0;           // why it could not be read, else 0
        std::uint32_t mode = 0;
        std::uint64_t dev = 0;
        std::uint64_t ino = 0;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::int64_t ctime_ns = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    void add_folder(const std::filesystem::path& folder, std::size_t index);
    bool holds_recent(std::int64_t now_ns) const;

    std::vector<Entry> entries_;  // folder by folder, each folder's entries by name
    bool recent_ = false;
};

}  // namespace movra::registry
