#pragma once
// Whether anything in a few folders changed since they were watched, told by the kernel
// (inotify): an entry added, removed, renamed, written or given other permissions, a folder
// removed or moved, or a folder path that now names another folder or none. Where no watch can be
// had (no inotify, the watch limit reached, a network file system whose changes made elsewhere
// are not reported) `open` says why, and the caller compares folder pictures instead.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "text/fd.hpp"

namespace movra::registry {

class FolderWatch {
public:
    // Watches each folder that exists now; one that does not is seen when it appears (by a watch
    // on its parent among `folders`, or by its path naming a folder at the next `changed`).
    static std::expected<FolderWatch, std::string> open(std::span<const std::filesystem::path> folders);

    // True once anything changed since `open`; stays true. Never blocks.
    bool changed();

private:
    // What a folder path named when it was watched: nothing, or this folder.
    struct Identity {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    static Identity identity(const std::filesystem::path& folder);

    FolderWatch(text::Fd fd, std::vector<std::filesystem::path> folders, std::vector<Identity> identities)
        : fd_(std::move(fd)), folders_(std::move(folders)), identities_(std::move(identities)) {}

    text::Fd fd_;
    std::vector<std::filesystem::path> folders_;
    std::vector<Identity> identities_;
    bool changed_ = false;
};

}  // namespace movra::registry
