#pragma once
// One client's connection as the server's parts share it: its socket on its own strand and what the
// server knows of it. Asio inside: included only by the server's own sources.

#include <chrono>
#include <cstdint>
#include <memory>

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
    explicit Connection(Socket s) : socket(std::move(s)), write_timer(socket.get_executor()) {}
    Socket socket;
    // Ends a write that makes no progress in time; `writes` counts the writes it was armed for.
    asio::steady_timer write_timer;
    std::uint64_t writes = 0;
    // All on the connection's strand: whether a request (its head or its body) is being read
    // (stop and the cap on connections cancel that read), whether the cap on connections chose
    // this one to close, and the wake of its event stream.
    bool reading = false;
    bool evicted = false;
    std::uint64_t reads = 0;  // counts the reads given a deadline, so a late deadline ends none
    std::shared_ptr<Wake> wake;
};

// Ends a connection's wait for its next head or the rest of its body, from its strand; a
// connection busy with a request ends after its answer instead.
void close_when_idle(const std::shared_ptr<Connection>& conn);

// Ends the read under way on the connection when `after` has passed: a client that sends its head
// or its body too slowly, or keeps an idle connection too long, is let go, as each connection
// holds a descriptor (and a body, memory).
void read_deadline(asio::steady_timer& deadline, const std::shared_ptr<Connection>& conn,
                   std::chrono::milliseconds after);

// Arms the deadline of one write on the connection: when it passes before disarm_write(), the
// connection is shut down and the write ends with an error.
void arm_write(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds after);
void disarm_write(Connection& conn);

// On the connection's strand, when the server stops: a request being read ends now, and so does
// every operation of an event stream.
void stop_connection(const std::shared_ptr<Connection>& conn);

}  // namespace movra::http
