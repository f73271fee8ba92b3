#include "os/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <thread>

namespace movra::os {
namespace {

// How often a waiting writer tries again: short beside a line's write, long beside the try.
constexpr std::chrono::milliseconds RETRY_EVERY{5};

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however far it grows
    return lock;
}

}  // namespace

std::expected<FileLock, IoError> FileLock::take(const File& file, std::chrono::milliseconds wait) {
    Fd held(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!held.valid()) return std::unexpected(IoError{errno});
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        struct flock lock = whole_file(F_WRLCK);
        if (::fcntl(held.get(), F_OFD_SETLK, &lock) == 0) return FileLock(std::move(held));
        const int code = errno;
        if (code == EINTR) continue;
        if (code != EAGAIN && code != EACCES) return std::unexpected(IoError{code});
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(IoError{EWOULDBLOCK});
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RETRY_EVERY, deadline - now));
    }
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        let_go();
        held_ = std::move(other.held_);
    }
    return *this;
}

FileLock::~FileLock() { let_go(); }

void FileLock::let_go() {
    if (!held_.valid()) return;
    // Let go before the close: another descriptor of the description may keep it open.
    struct flock lock = whole_file(F_UNLCK);
    (void)::fcntl(held_.get(), F_OFD_SETLK, &lock);
    held_ = Fd();
}

}  // namespace movra::os
