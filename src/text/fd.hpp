#pragma once
// An open file descriptor that is closed exactly once, and the loop that writes all of a text.

#include <cstddef>
#include <expected>
#include <string_view>

#include "text/file.hpp"

namespace movra::text {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a failed close (a lost write) is seen: 0, or -1 with errno set.
    int close();

private:
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int fd_ = -1;
};

// A write that stopped: why, and how many bytes went out before it did.
struct WriteError {
    IoError error;
    std::size_t written = 0;
};

// Writes every byte, going on after partial writes and interruptions.
std::expected<void, WriteError> write_all(int fd, std::string_view bytes);

}  // namespace movra::text
