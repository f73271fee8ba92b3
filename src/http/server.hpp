#pragma once
// The HTTP/1.1 server on 127.0.0.1: one io_context run by a small pool of threads, one linear
// coroutine per connection (exchange.hpp), event streams held as coroutines too (event_writer.hpp),
// every connection within the server's limits (limits.hpp). Whatever a peer sends ends at most its
// own connection. HEAD is answered for every GET route, with the GET's headers and no body. The
// handlers of the Runs::Worker routes run on a second small pool, the connection's coroutine
// waiting for their answer without holding a thread. Beast and Asio stay inside the source files.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace movra::http {

struct ServeOptions {
    std::uint16_t port = 4747;
    // An event stream with nothing to send for this long sends a keep-alive comment.
    std::chrono::milliseconds keep_alive{15000};
    unsigned threads = 2;
    // When the port cannot be bound: a port the system chooses, else the start fails.
    bool fallback = true;
    // A request's head must have arrived this long after the connection opened; a kept-alive
    // connection may wait this long for its next request. Then the server closes it.
    std::chrono::milliseconds head_timeout{30000};
    std::chrono::milliseconds idle_timeout{60000};
    // The threads that run the handlers of Runs::Worker routes; more of those requests wait their
    // turn, each on its own connection.
    unsigned workers = 2;
    // A request's body must have begun this long after its head, and come whole this long after
    // it (however slowly it trickles in); else the server closes the connection.
    std::chrono::milliseconds body_start_timeout{5000};
    std::chrono::milliseconds body_timeout{60000};
    // A write of an answer (or of an event stream) that makes no progress for this long closes
    // the connection: a client that reads nothing holds neither its answer nor its connection.
    // An answer's progress is what its reader has taken (acknowledged), not what the kernel here
    // accepted (ReaderRule).
    std::chrono::milliseconds write_timeout{30000};
    // An answer's reader must also take at least `min_write_rate` bytes a second on average
    // since its answer began, judged from one `write_rate_window` on, or the connection closes
    // (and one that takes nothing for `write_timeout` while behind that closes then): a reader
    // taking a few bytes now and then holds its answer, and what the answer keeps alive, no
    // longer than that, and one that reads in bursts, or took much at once and then reads slowly,
    // is served as long as its average holds. Event streams, whose frames are small and come when
    // they come, are bound by `write_timeout` alone.
    std::size_t min_write_rate = 64 * 1024;
    std::chrono::milliseconds write_rate_window{30000};
    // The bytes of request bodies held at once over every connection, until each one's handler
    // has answered: a body of announced length holds all that length from its first byte on (a
    // length announced, no byte sent, holds nothing), a chunked one its bytes as they come (its
    // chunks' lines and trailers included). A body that would go past it is answered 503
    // SERVICE_BUSY (one of announced length as soon as it begins), and its connection closed; so
    // is a request for which memory runs out.
    std::size_t body_budget = 256 * 1024 * 1024;
    // The bytes of answers being written at once over every connection: each answer's own text,
    // and each thing it keeps alive (a shared text, the parsed lines a text was made of) once
    // however many answers keep it. An answer past it is answered 503 SERVICE_BUSY instead, one
    // whose handler asks for room before building as soon as it asks; an answer alone in flight
    // is always written.
    std::size_t answer_budget = 256 * 1024 * 1024;
    // Open connections at most, and at most half the descriptor limit at start. A connection
    // beyond it closes the one idle the longest (waiting for its next request or its first
    // head), else the one that has waited the longest for the rest of its body, to make room;
    // when every one is busy (answering, or an event stream) the new one is closed at once.
    std::size_t max_connections = 1280;
    // Event streams at most, and at most seven eighths of `max_connections`, so that the page's
    // own requests always find a connection free: a stream beyond is answered 503 SERVICE_BUSY.
    std::size_t max_streams = 1024;
};

// Raises the soft limit of open descriptors to the hard limit, so that many connections (each one
// a descriptor) do not run the service out of them. The system's text when that fails.
std::expected<void, std::string> raise_descriptor_limit();

class Server {
public:
    // Binds 127.0.0.1 on the port, else (with `fallback`) on a port the system chooses, and serves
    // the router. Fails with "no free port: {}" when neither binds, "cannot listen on
    // 127.0.0.1:{port}: {}" when the port does not bind without the fall-back, or the system's text
    // when the bound address cannot be read; nothing is left running then.
    static std::expected<std::unique_ptr<Server>, std::string> start(Router router, ServeOptions options);

    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}"
    std::string url() const;

    // Runs `step` on the server's threads: at once, then every `period`. A step that falls
    // behind is made up at once, none is skipped. Ends when the server stops.
    void every(std::chrono::milliseconds period, std::function<void()> step);

    // Stops accepting, ends every event stream and idle connection, lets the requests being
    // answered finish (those waiting for a worker too), ends the `every` tasks, then joins the
    // threads and the workers. Later calls return at
    // once. Must not be called from one of the server's own threads.
    std::expected<void, std::string> stop();

    struct State;

private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace movra::http
