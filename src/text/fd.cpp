/*
 * Gives Fd its ownership, closing the held descriptor when it is replaced or destroyed, and
 * write_all, which loops until every byte is out.
 */
#include "text/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace movra::text {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::close() { return ::close(release()); }

std::expected<void, WriteError> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried; any other error stops, reporting the bytes already
            // written.
            if (errno == EINTR) continue;
            return std::unexpected(WriteError{IoError{errno}, done});
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace movra::text
