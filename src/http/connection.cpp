#include "http/connection.hpp"

#include "http/event_writer.hpp"

namespace movra::http {

using boost::system::error_code;

void cut(Connection& conn) {
    error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn.socket.cancel(ignored);
}

Deadline::Deadline(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds within, Step step)
    : conn_(conn), step_(step) {
    if (step_ == Step::Read) conn_->reading = true;
    extend(within);
}

Deadline::~Deadline() {
    if (step_ == Step::Read) conn_->reading = false;
    ++conn_->steps;
    conn_->timer.cancel();
}

void Deadline::extend(std::chrono::milliseconds within) {
    conn_->timer.expires_after(within);
    const std::uint64_t step = ++conn_->steps;
    conn_->timer.async_wait([conn = conn_, step](error_code ec) {
        if (!ec && conn->steps == step) cut(*conn);
    });
}

void close_when_idle(const std::shared_ptr<Connection>& conn) {
    conn->evicted = true;
    if (conn->reading) cut(*conn);
}

void stop_connection(const std::shared_ptr<Connection>& conn) {
    // A write to a client that reads nothing could wait for ever: an event stream is cut whatever
    // it is doing, and woken from its wait.
    if (conn->wake) {
        cut(*conn);
        wake_stream(*conn->wake);
    } else if (conn->reading) {
        cut(*conn);
    }
}

}  // namespace movra::http
