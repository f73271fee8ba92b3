#pragma once
// What the reader at the other end of a TCP socket has taken of what was written to it: the bytes
// its side acknowledged. What the kernel here accepted and still holds (not yet sent, or sent and
// not acknowledged) is not taken: a reader that reads nothing is seen to take nothing once its own
// buffer is full, however much is queued for it. Free of Asio.

#include <cstdint>
#include <optional>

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

}  // namespace movra::http
