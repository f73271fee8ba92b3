// What a reader has taken is read off the socket: bytes the kernel here accepted for a reader that
// reads nothing are not taken, and they are once the reader has read them. The judge of an answer's
// reader reads that count on a real connection, for its least rate and its progress alike.

#include "http/taken_bytes.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/reader_schedule.hpp"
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

// A reader on a real connection, taking what its schedule says at moments given to the judge: the
// writer keeps the kernel here as full as it takes, the reader reads its bytes and its side
// acknowledges them, and only then is the judge asked, at the step's moment. When the reader is let
// go, or none within `span`. The judge may count a little more than was read (what the reader's
// own small buffer holds), never less.
std::optional<std::chrono::milliseconds> let_go_on_socket(const WritePace& pace, const test::Reader& reader,
                                                          std::chrono::milliseconds span) {
    using namespace std::chrono_literals;
    constexpr auto STEP = 500ms;
    Pair pair;
    EXPECT_GE(pair.writer.fd, 0);
    if (pair.writer.fd < 0) return 0ms;
    const ReaderJudge::Clock::time_point start{std::chrono::hours(1)};
    ReaderJudge judge(pace, pair.writer.fd, 0, start);
    std::uint64_t written = 0;
    std::uint64_t read = 0;
    std::vector<char> into(64 * 1024);
    const auto read_to = [&](std::uint64_t target) {
        while (read < target) {
            const std::uint64_t more = write_all_it_takes(pair.writer.fd);
            written += more;
            judge.wrote(more);
            const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), target - read));
            const ssize_t n = ::recv(pair.reader.fd, into.data(), most, 0);
            if (n <= 0) return false;
            read += static_cast<std::uint64_t>(n);
            // Acknowledged at once, not after the delay a reader's side may otherwise take.
            const int quick = 1;
            ::setsockopt(pair.reader.fd, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
        }
        return test::wait_until([&] { return TakenBytes(pair.writer.fd, 0).of(written) >= read; });
    };
    test::Taking taking(reader);
    for (auto at = 0ms; at <= span; at += STEP) {
        if (!read_to(taking.taken())) {
            ADD_FAILURE() << "the reader could not take its bytes at " << at.count() << " ms";
            return at;
        }
        if (!judge.judge(start + at)) {
            EXPECT_FALSE(test::at_or_above(pace, read, at))
                << "let go at " << at.count() << " ms with its average above the rate";
            return at;
        }
        taking.step(at, STEP);
    }
    return std::nullopt;
}

// The readers that were let go while their average held, or were not let go below it: on the bytes
// their side acknowledged, not on what the kernel here took from the writer.
TEST(ReaderJudge, AReaderOnARealConnectionIsJudgedOnItsAverageSinceItsStart) {
    using namespace std::chrono_literals;
    using namespace test;
    struct Case {
        const char* name;
        Reader reader;
        std::optional<std::chrono::milliseconds> from;  // let go within [from, by]; none: never
        std::chrono::milliseconds by{0};
    };
    // What the reader's own buffer holds counts as taken: a few tenths of a second at the rate.
    const Case cases[] = {
        {"steady at 1.5x", steady(1.5), std::nullopt},
        {"in 10 s bursts at 1.1x", bursty(1.1, 10s), std::nullopt},
        {"in 20 s bursts at 1.1x", bursty(1.1, 20s), std::nullopt},
        // 8 MiB at once, then 4 KiB/s: its average falls below 64 KiB/s after 136.5 s.
        {"8 MiB at once, then 4 KiB/s", lump(8 * MiB, 4096), 136s, 138s},
        {"steady at 0.5x", steady(0.5), WINDOW, WINDOW},
        {"nothing after its first bytes", lump(1000, 0), WINDOW, WINDOW},
    };
    for (const Case& c : cases) {
        expect_let_go(c.name, let_go_on_socket(PACED, c.reader, 6 * WINDOW), c.from, c.by);
    }
}

}  // namespace
}  // namespace movra::http
