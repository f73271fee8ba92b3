// What a reader has taken is read off the socket: bytes the kernel here accepted for a reader that
// reads nothing are not taken, and they are once the reader has read them.

#include "http/taken_bytes.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "support/wait.hpp"

namespace movra::http {
namespace {

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Two ends of one loopback TCP connection; the reader's receive buffer kept small, so that a reader
// of nothing is soon full.
struct Pair {
    Fd writer{-1};
    Fd reader{::socket(AF_INET, SOCK_STREAM, 0)};

    Pair() {
        Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const int small = 16 * 1024;
        if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener.fd, 1) != 0 ||
            ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::setsockopt(reader.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
            ::connect(reader.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return;
        writer.fd = ::accept(listener.fd, nullptr, nullptr);
    }

    int reader_buffer() const {
        int size = 0;
        socklen_t length = sizeof size;
        ::getsockopt(reader.fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
        return size;
    }
};

// Writes without waiting until the kernel takes no more; the bytes it took.
std::uint64_t write_all_it_takes(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::vector<char> piece(64 * 1024, 'x');
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? written : 0;
        written += static_cast<std::uint64_t>(n);
    }
}

TEST(TakenBytes, AReaderTakesWhatItsSideAcknowledgedNotWhatTheKernelHereAccepted) {
    Pair pair;
    ASSERT_GE(pair.writer.fd, 0);
    const TakenBytes taken(pair.writer.fd, 0);
    EXPECT_EQ(taken.of(0), 0u);
    // The reader reads nothing: the kernel here accepts far more than the reader's side can hold.
    const std::uint64_t written = write_all_it_takes(pair.writer.fd);
    ASSERT_GT(written, 0u);
    const auto buffer = static_cast<std::uint64_t>(pair.reader_buffer());
    ASSERT_GT(written, buffer);
    // What the reader's side took, and acknowledged, is at most what its buffer holds; the rest,
    // queued here, is not counted.
    EXPECT_LE(taken.of(written), buffer);
    EXPECT_LT(taken.of(written), written);
    // Once the reader has read everything, everything is taken.
    std::vector<char> into(64 * 1024);
    for (std::uint64_t read = 0; read < written;) {
        const ssize_t n = ::recv(pair.reader.fd, into.data(), into.size(), 0);
        ASSERT_GT(n, 0);
        read += static_cast<std::uint64_t>(n);
    }
    EXPECT_TRUE(test::wait_until([&] { return taken.of(written) == written; })) << taken.of(written);
    // The next answer on the connection counts from there.
    EXPECT_EQ(TakenBytes(pair.writer.fd, written).of(0), 0u);
}

}  // namespace
}  // namespace movra::http
