#pragma once
// Requests read from a connection's bytes, one after another: first the head, then (once the
// server has checked the head) the body, by its length or in chunks. Every byte is counted against
// a limit: the head, a chunk's size line with its extensions, the trailers, the body with its
// extensions and trailers. Whatever the bytes, the reader ends in a refusal, never an exception.
// The server and the fuzz target feed it alike. This header is free of Beast and Asio, so that what
// includes it compiles without them; its source reads the bytes with Beast's parser.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "http/message.hpp"

namespace movra::http {

// A request's line and header fields at most.
inline constexpr std::size_t HEAD_LIMIT = 64 * 1024;
// A chunk's size line with its extensions, and the trailer section, at most: waiting for their end,
// or (their names and values) once read.
inline constexpr std::size_t CHUNK_LINE_LIMIT = 16 * 1024;

class RequestReader {
public:
    RequestReader();
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    enum class Status {
        NeedMore,  // more bytes, into room()
        Head,      // the head is whole: check it, then start_body() (or next())
        Done,      // the body is whole too (or there was none): take_body()
        Failed,    // refusal() answers it; the connection then closes
    };

    // Room for the next bytes from the peer, never empty while the reader needs more; commit()
    // says how many came.
    std::span<char> room();
    void commit(std::size_t n);
    // Whether bytes have come that no request has taken yet.
    bool buffered() const;

    // Reads what has come as far as it goes: up to the end of the head before start_body(), to
    // the end of the body after it.
    Status parse();

    // After Head. A head with a Transfer-Encoding other than chunked alone cannot be framed: its
    // body has no end the reader can find.
    unsigned version() const;
    bool keep_alive() const;
    bool framed() const;
    bool has_body() const;  // false once the body is whole
    std::optional<std::uint64_t> content_length() const;
    // The request line and fields as a handler sees them; none when the target is not a path with
    // an optional query.
    std::optional<Request> request() const;

    // Goes on to the body, which may be `most` bytes at most (and never more than BODY_LIMIT, its
    // chunks' extensions and its trailers included): past it, Failed with 413.
    void start_body(std::uint64_t most = BODY_LIMIT);
    // Every byte read for the body so far: its data, the chunks' lines and the trailers.
    std::uint64_t body_bytes() const;
    // After Done.
    std::string take_body();

    // After Failed: the answer, or none when the read failed where nobody is answered.
    const std::optional<Reply>& refusal() const;

    // After Head, instead of the body: drops up to `most` of the bytes that came after the head; how
    // many it dropped. A body dropped whole this way, next() starts the request after it.
    std::size_t drop_buffered(std::uint64_t most);

    // Starts the next request; the bytes after the last one are its first.
    void next();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace movra::http
