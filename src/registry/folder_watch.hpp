#pragma once
// Whether anything in a few folders changed since they were watched, told by the kernel
// (inotify): an entry added, removed, renamed, written or given other permissions, a folder
// removed or moved, or a folder path that now names another folder or none. Where no watch can be
// had (no inotify, the watch limit reached, a network file system whose changes made elsewhere
// are not reported) `open` says why, and the caller compares folder pictures instead.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "os/fd.hpp"

namespace movra::registry {

class FolderWatch {
public:
    // Watches `top` and the folders of those names inside it that exist now. A folder inside
    // that is made, removed, replaced or renamed later is an event of the top folder's watch;
    // the top folder's own path is looked up again at each `changed`, so that a path that names
    // another folder now (an ancestor renamed, a link pointed elsewhere) is seen too.
    static std::expected<FolderWatch, std::string> open(const std::filesystem::path& top,
                                                        std::span<const std::string_view> inside);

    FolderWatch(FolderWatch&& other) noexcept
        : fd_(std::move(other.fd_)),
          top_(std::move(other.top_)),
          identity_(other.identity_),
          changed_(other.changed_.load()) {}

    // True once anything changed since `open`; stays true. Never blocks; any number of threads
    // may ask at once.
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
    bool mark_changed();

    FolderWatch(os::Fd fd, std::filesystem::path top, Identity identity)
        : fd_(std::move(fd)), top_(std::move(top)), identity_(identity) {}

    os::Fd fd_;
    std::filesystem::path top_;
    Identity identity_;
    std::atomic<bool> changed_{false};
};

}  // namespace movra::registry
