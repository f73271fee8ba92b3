#pragma once
// What the reader at the other end of a TCP socket has taken of what was written to it: the bytes
// its side acknowledged. What the kernel here accepted and still holds (not yet sent, or sent and
// not acknowledged) is not taken: a reader that reads nothing is seen to take nothing once its own
// buffer is full, however much is queued for it. Free of Asio.

#include <cstdint>
#include <optional>

#include "http/write_pace.hpp"

namespace movra::http {

// The bytes of data a TCP socket's peer has acknowledged since the socket was opened; none when the
// system cannot say.
std::optional<std::uint64_t> acknowledged_bytes(int socket);

// What the reader has taken of one answer: the bytes its side acknowledged beyond those written to
// the connection before the answer began. Asks the system only when asked, never at the start.
class TakenBytes {
public:
    TakenBytes(int socket, std::uint64_t written_before) : socket_(socket), written_before_(written_before) {}

    // Of the answer's first `written` bytes, written so far, those the reader has taken. When the
    // system cannot say, every byte written counts as taken.
    std::uint64_t of(std::uint64_t written) const;

private:
    int socket_;
    std::uint64_t written_before_;
};

// The reader of one answer judged by ReaderRule on what it has taken, read off its socket each time
// it is judged: the least rate and the no-progress deadline both read that one count. The moment
// is given, not read here, so that a schedule of readers is judged without waiting for it.
class ReaderJudge {
public:
    using Clock = ReaderRule::Clock;

    ReaderJudge(const WritePace& pace, int socket, std::uint64_t written_before, Clock::time_point start)
        : rule_(pace, start), taken_(socket, written_before) {}

    // `bytes` more of the answer handed to the socket.
    void wrote(std::uint64_t bytes) { written_ += bytes; }
    // When the reader is next judged, on what it had taken when last judged.
    Clock::time_point due() const { return rule_.due(); }
    // At `now`, on what the reader has taken by then: when it is next judged, or none when it is
    // let go.
    std::optional<Clock::time_point> judge(Clock::time_point now);

private:
    ReaderRule rule_;
    TakenBytes taken_;
    std::uint64_t written_ = 0;
};

}  // namespace movra::http
