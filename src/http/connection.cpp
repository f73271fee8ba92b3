#include "http/connection.hpp"

#include <utility>

#include "http/event_writer.hpp"

namespace movra::http {

using boost::system::error_code;

void cut(Connection& conn) {
    error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn.socket.cancel(ignored);
}

namespace {

void arm(const std::shared_ptr<Connection>& conn, Connection::Clock::time_point at);

// The timer came: the step under way then, if any, is cut when it is due, else looked at again when
// it will be.
void on_timer(const std::shared_ptr<Connection>& conn) {
    conn->timer_at.reset();
    if (!conn->due) return;
    if (Connection::Clock::now() < *conn->due) return arm(conn, *conn->due);
    if (conn->judge) {
        if (auto next = (*conn->judge)()) {
            conn->due = *next;
            return arm(conn, *next);
        }
    }
    cut(*conn);
}

void arm(const std::shared_ptr<Connection>& conn, Connection::Clock::time_point at) {
    conn->timer.expires_at(at);
    conn->timer_at = at;
    conn->timer.async_wait([conn, arm = ++conn->arms](error_code ec) {
        if (!ec && conn->arms == arm) on_timer(conn);
    });
}

// The step is due at `at`: the timer is set sooner when it would come later than that.
void due_at(const std::shared_ptr<Connection>& conn, Connection::Clock::time_point at) {
    conn->due = at;
    if (!conn->timer_at || at < *conn->timer_at) arm(conn, at);
}

}  // namespace

Deadline::Deadline(const std::shared_ptr<Connection>& conn, std::chrono::milliseconds within, Step step)
    : conn_(conn), step_(step) {
    if (step_ == Step::Read) conn_->reading = true;
    conn_->judge = nullptr;
    due_at(conn_, Clock::now() + within);
}

Deadline::Deadline(const std::shared_ptr<Connection>& conn, Clock::time_point due, Judge judge)
    : conn_(conn), step_(Step::Write), judge_(std::move(judge)) {
    conn_->judge = &judge_;
    due_at(conn_, due);
}

Deadline::~Deadline() {
    if (step_ == Step::Read) conn_->reading = false;
    conn_->due.reset();
    conn_->judge = nullptr;
}

void Deadline::extend(std::chrono::milliseconds within) { due_at(conn_, Clock::now() + within); }

void end_deadlines(Connection& conn) {
    conn.due.reset();
    conn.judge = nullptr;
    ++conn.arms;
    conn.timer.cancel();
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
