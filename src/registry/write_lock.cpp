#include "registry/write_lock.hpp"

#include <cerrno>
#include <thread>

#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::registry {
namespace {

// How often a waiting writer tries again: short beside a save, long beside the try itself.
constexpr std::chrono::milliseconds RETRY_EVERY{10};

}  // namespace

std::expected<WriteLock, WriteLock::Refusal> WriteLock::take(const std::filesystem::path& root,
                                                             std::chrono::milliseconds wait) {
    // The folder the person named, a link to it included; everything below is reached from here
    // without following links.
    auto folder = os::Folder::open(root, true);
    if (!folder) return std::unexpected(Refusal{false, os::path_error(root, folder.error().code)});
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto locked = folder->try_lock();
        if (locked) return WriteLock(std::move(*folder), root);
        if (locked.error().code != EWOULDBLOCK) return std::unexpected(Refusal{false, os::path_error(root, locked.error().code)});
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(Refusal{true, std::string(WRITE_LOCK_BUSY)});
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_EVERY, deadline - now));
    }
}

}  // namespace movra::registry
