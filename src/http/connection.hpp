#pragma once
// One client's connection as the server's parts share it: its socket on its own strand and what the
// server knows of it. Asio inside: included only by the server's own sources.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace movra::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = tcp::socket::rebind_executor<Strand>::other;

// An awaited operation gives its error code with its result instead of throwing it.
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class Wake;

struct Connection {
    using Clock = std::chrono::steady_clock;
    using Judge = std::function<std::optional<Clock::time_point>()>;

    explicit Connection(Socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    Socket socket;
    // The deadline of the step under way (Deadline), none between steps, and what judges it when
    // it comes, if anything. The timer is not set again for every step: it stays set for when it
    // was last armed, and a step due earlier than that arms it sooner; when it fires it looks at
    // the step under way then, so one that fires for a step gone by ends nothing. `arms` tells
    // the timer's own waits apart, so that one it set again is not taken for the last.
    std::optional<Clock::time_point> due;
    const Judge* judge = nullptr;
    asio::steady_timer timer;
    std::optional<Clock::time_point> timer_at;  // when the timer fires, when it is set
    std::uint64_t arms = 0;
    // Every byte of every answer written to the socket so far: what a reader takes of an answer is
    // what its side acknowledged beyond the answers before.
    std::uint64_t written = 0;
    // All on the connection's strand: whether a request (its head or its body) is being read
    // (stop and the cap on connections cancel that read), whether the cap on connections chose
    // this one to close, and the wake of its event stream.
    bool reading = false;
    bool evicted = false;
    std::shared_ptr<Wake> wake;
};

// Ends what the connection is doing, from its strand: its socket is shut down both ways and its
// operations cancelled. Shutting down, not only cancelling, also ends an operation that a composed
// read or write starts after this. The server's one way to cut a connection short; what then
// runs on the connection only closes it.
void cut(Connection& conn);

// The one deadline of the step under way on a connection: a head, a body or what a refused body
// still sends being read, or an answer being written. Set while it lives; when `within` passes
// first, the connection is cut: a client that sends too slowly, keeps an idle connection, or reads
// nothing, is let go, as each connection holds a descriptor (and a body or an answer, memory). A
// read also marks the connection as reading, so that the stop and the cap on connections end it at
// once. One step at a time on a connection.
class Deadline {
public:
    enum class Step { Read, Write };
    using Clock = Connection::Clock;
    // Asked when the deadline comes: when it is next due, or none to cut the connection now.
    using Judge = Connection::Judge;

    Deadline(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds within, Step step);
    // A write's deadline that is judged again when it comes, rather than cutting at once.
    Deadline(const std::shared_ptr<Connection>& conn, Clock::time_point due, Judge judge);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // The same step, now due `within` from now.
    void extend(std::chrono::milliseconds within);

private:
    const std::shared_ptr<Connection>& conn_;
    Step step_;
    Judge judge_;
};

// Lets the connection's timer go when the connection ends, so that nothing waits on it.
void end_deadlines(Connection& conn);

// Ends a connection's wait for its next head or the rest of its body, from its strand; a
// connection busy with a request ends after its answer instead.
void close_when_idle(const std::shared_ptr<Connection>& conn);

// On the connection's strand, when the server stops: a request being read ends now, and so does
// every operation of an event stream.
void stop_connection(const std::shared_ptr<Connection>& conn);

}  // namespace movra::http
