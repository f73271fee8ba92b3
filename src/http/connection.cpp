#include "http/connection.hpp"

#include "http/event_writer.hpp"

namespace movra::http {

using boost::system::error_code;

void close_when_idle(const std::shared_ptr<Connection>& conn) {
    conn->evicted = true;
    if (!conn->reading) return;
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_receive, ignored);
    conn->socket.cancel(ignored);
}

void read_deadline(asio::steady_timer& deadline, const std::shared_ptr<Connection>& conn,
                   std::chrono::milliseconds after) {
    deadline.expires_after(after);
    const std::uint64_t read = ++conn->reads;
    deadline.async_wait([conn, read](error_code ec) {
        if (ec || !conn->reading || conn->reads != read) return;
        error_code ignored;
        conn->socket.shutdown(tcp::socket::shutdown_receive, ignored);
        conn->socket.cancel(ignored);
    });
}

void arm_write(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds after) {
    conn->write_timer.expires_after(after);
    const std::uint64_t write = ++conn->writes;
    conn->write_timer.async_wait([conn, write](error_code ec) {
        if (ec || conn->writes != write) return;
        error_code ignored;
        conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
        conn->socket.cancel(ignored);
    });
}

void disarm_write(Connection& conn) {
    ++conn.writes;
    conn.write_timer.cancel();
}

void stop_connection(const std::shared_ptr<Connection>& conn) {
    // A write to a client that reads nothing could wait for ever. Shutting the socket down, not
    // only cancelling, also ends an operation that a composed read or write starts after this.
    error_code ignored;
    if (conn->wake) {
        conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
        conn->socket.cancel(ignored);
        wake_stream(*conn->wake);
    } else if (conn->reading) {
        conn->socket.shutdown(tcp::socket::shutdown_receive, ignored);
        conn->socket.cancel(ignored);
    }
}

}  // namespace movra::http
