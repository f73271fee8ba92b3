#pragma once
// One writer at a time in a registry folder, across programs: an advisory lock (flock) on the
// folder's own hidden lock file, held by a save or a field addition from before it checks the
// folder until its last file is placed. The file holds nothing; only its lock counts, and the
// system drops the lock when the holder ends, however it ends.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/file.hpp"

namespace movra::registry {

inline constexpr std::string_view WRITE_LOCK_FILE = ".movra-write.lock";
inline constexpr std::string_view WRITE_LOCK_BUSY = "Another Movra Studio is saving to this registry; try again.";
// How long a writer waits for another program's write to end before it gives up.
inline constexpr std::chrono::milliseconds WRITE_LOCK_WAIT{5000};

class WriteLock {
public:
    struct Refusal {
        bool busy = false;    // another holder kept the lock the whole wait
        std::string message;  // WRITE_LOCK_BUSY, or why the lock file cannot be opened
    };

    // Takes the lock of the registry at `root`, trying until `wait` has passed (once for none).
    static std::expected<WriteLock, Refusal> take(const std::filesystem::path& root, std::chrono::milliseconds wait);

private:
    explicit WriteLock(text::File file) : file_(std::move(file)) {}
    text::File file_;  // the lock goes with its descriptor
};

}  // namespace movra::registry
