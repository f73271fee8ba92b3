#pragma once
// One plain loopback socket for the server's tests: a descriptor only, so that a test can hold a
// thousand of them, and every read waits for the server with a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace movra::test {

// One plain loopback socket for the server's tests: a descriptor only, so that a test can hold a
// thousand of them, and every read waits for the server with a deadline.
class RawClient {
    using Clock = std::chrono::steady_clock;

public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False when the server has closed the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads what has come within `wait`; false once the server has closed its side.
    bool read_for(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char chunk[4096];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        received_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Reads until the text has come (true) or the deadline passes or the server closes (false).
    bool wait_for(std::string_view text, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        const auto end = Clock::now() + deadline;
        while (received_.find(text) == std::string::npos) {
            if (Clock::now() > end || !read_for(std::chrono::milliseconds(20)))
                return received_.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads until the server closes (true) or the deadline passes (false).
    bool wait_closed(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            if (!read_for(std::chrono::milliseconds(20))) return true;
        }
        return false;
    }

    // Sends `piece` again and again until the server closes (or stops reading for the deadline) or
    // `most` bytes have gone; the bytes sent.
    std::size_t send_until_closed(std::string_view piece, std::size_t most,
                                  std::chrono::seconds deadline = std::chrono::seconds(10)) {
        timeval wait{static_cast<time_t>(deadline.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        std::size_t sent = 0;
        while (sent < most) {
            ssize_t n = ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};

}  // namespace movra::test
