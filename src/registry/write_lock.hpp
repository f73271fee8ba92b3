#pragma once
// One writer at a time in a registry folder, across programs: an advisory lock (flock) on the
// registry folder's own open descriptor, held by a save or a field addition from before it checks
// the folder until its last file is placed. No file stands for the lock, so none can be removed
// under a holder (a clean of ignored files) or left behind; the system drops the lock when the
// holder ends, however it ends. The descriptor is also where every write inside the registry
// starts from.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/folder.hpp"

namespace movra::registry {

inline constexpr std::string_view WRITE_LOCK_BUSY = "Another Movra Studio is saving to this registry; try again.";
// How long a writer waits for another program's write to end before it gives up.
inline constexpr std::chrono::milliseconds WRITE_LOCK_WAIT{5000};

class WriteLock {
public:
    struct Refusal {
        bool busy = false;    // another holder kept the lock the whole wait
        std::string message;  // WRITE_LOCK_BUSY, or why the folder cannot be opened
    };

    // Takes the lock of the registry at `root`, trying until `wait` has passed (once for none).
    static std::expected<WriteLock, Refusal> take(const std::filesystem::path& root, std::chrono::milliseconds wait);

    const std::filesystem::path& root() const { return root_; }
    // The registry folder, open for as long as the lock is held.
    const os::Folder& folder() const { return folder_; }

private:
    WriteLock(os::Folder folder, std::filesystem::path root) : folder_(std::move(folder)), root_(std::move(root)) {}
    os::Folder folder_;  // the lock goes with its descriptor
    std::filesystem::path root_;
};

}  // namespace movra::registry
