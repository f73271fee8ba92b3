#include "http/server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/connection.hpp"
#include "http/exchange.hpp"
#include "http/limits.hpp"
#include "os/file.hpp"

namespace movra::http {

namespace {

using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// A coroutine that ends by an exception is a broken invariant: let it end the process.
void rethrow(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

// Event streams at most: seven eighths of the connections, so that the page's own requests always
// find a connection free.
std::size_t stream_cap(const ServeOptions& options) {
    const std::size_t connections = std::max<std::size_t>(options.max_connections, 1);
    return std::min(options.max_streams, connections - connections / 8);
}

}  // namespace

struct Server::State {
    asio::io_context ioc;  // first member: destroyed after everything that uses it
    // Runs the Runs::Worker handlers. Before the stop ends the serving threads, every handler
    // posted here has answered: each holds work on the connection's strand until then.
    asio::thread_pool workers;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    Router router;
    ServeOptions options;
    Strand accept_strand;
    tcp::acceptor acceptor;
    asio::steady_timer accept_backoff;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    Limits limits;
    ServerShared shared;

    // Guards intervals, and `stopping` as the intervals see it.
    std::mutex mutex;
    std::vector<std::shared_ptr<asio::steady_timer>> intervals;

    std::mutex stop_mutex;
    bool stopped = false;
    std::vector<std::thread> threads;

    State(Router r, ServeOptions o)
        : workers(o.workers == 0 ? 1 : o.workers),
          guard(asio::make_work_guard(ioc)),
          router(std::move(r)),
          options(o),
          accept_strand(asio::make_strand(ioc)),
          acceptor(accept_strand),
          accept_backoff(accept_strand),
          limits(o.max_connections, stream_cap(o), o.body_budget, o.answer_budget),
          shared{router, options, port, limits, workers, stopping, [this] { connection_closed(); }} {}

    error_code listen(std::uint16_t at) {
        error_code ec;
        acceptor.open(tcp::v4(), ec);
        // Close-on-exec, as every connection below: a process that the program starts (the window's
        // web processes) must not hold the service's port or a client's connection open.
        if (!ec) ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), at), ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
        }
        return ec;
    }

    // A file descriptor came free: an accept that ran out of them tries again now.
    void connection_closed() {
        asio::post(accept_strand, [this] { accept_backoff.cancel(); });
    }
};

namespace {

using State = Server::State;

asio::awaitable<void> accept_loop(State& s) {
    for (;;) {
        Strand strand = asio::make_strand(s.ioc);
        auto [ec, socket] = co_await s.acceptor.async_accept(strand, use_tuple);
        if (s.stopping || ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of file descriptors (or buffers): wait until a connection closes, or a
            // second, rather than trying again at once.
            s.accept_backoff.expires_after(std::chrono::seconds(1));
            co_await s.accept_backoff.async_wait(use_tuple);
            continue;
        }
        error_code ignored;
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
        socket.set_option(tcp::no_delay(true), ignored);
        std::shared_ptr<Connection> conn;
        std::optional<Limits::Added> added;
        try {
            conn = std::make_shared<Connection>(std::move(socket));
            // Every connection busy and the cap reached: this one is closed at once, so that the
            // service keeps answering those it has.
            added = s.limits.add(conn);
            if (added) {
                if (auto idle = added->evict)
                    asio::post(idle->socket.get_executor(), [idle] { close_when_idle(idle); });
                asio::co_spawn(conn->socket.get_executor(), exchange_loop(s.shared, conn, added->id), rethrow);
            }
        } catch (const std::bad_alloc&) {
            // No memory for the connection: it is closed, as one over the cap.
            if (added) s.limits.remove(added->id);
            added.reset();
        }
        if (!added) {
            if (conn) conn->socket.close(ignored);
            if (!conn) socket.close(ignored);
        }
    }
}

asio::awaitable<void> run_interval(State& s, std::shared_ptr<asio::steady_timer> timer,
                                   std::chrono::milliseconds period, std::function<void()> step) {
    auto next = Clock::now();
    for (;;) {
        if (s.stopping) co_return;
        timer->expires_at(next);
        co_await timer->async_wait(use_tuple);
        if (s.stopping) co_return;
        step();
        next += period;
    }
}

}  // namespace

std::expected<void, std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(os::os_error_text(errno));
    if (limit.rlim_cur == limit.rlim_max) return {};
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(os::os_error_text(errno));
    return {};
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Router router, ServeOptions options) {
    // Half the descriptors at most, whatever was asked: the program's files need the rest.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        options.max_connections =
            std::min<std::size_t>(options.max_connections, std::max<rlim_t>(limit.rlim_cur / 2, 1));
    auto state = std::make_unique<State>(std::move(router), options);
    if (error_code ec = state->listen(options.port); ec) {
        if (!options.fallback)
            return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                                   os::os_error_text(ec.value()));
        // The port is taken (or not ours to take): any free port will do.
        if (ec = state->listen(0); ec) return std::unexpected("no free port: " + os::os_error_text(ec.value()));
    }
    error_code ec;
    auto endpoint = state->acceptor.local_endpoint(ec);
    if (ec) {
        error_code ignored;
        state->acceptor.close(ignored);
        return std::unexpected(os::os_error_text(ec.value()));
    }
    state->port = endpoint.port();

    State& s = *state;
    asio::co_spawn(s.accept_strand, accept_loop(s), rethrow);
    unsigned threads = options.threads == 0 ? 1 : options.threads;
    for (unsigned i = 0; i < threads; ++i) s.threads.emplace_back([&s] { s.ioc.run(); });
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

std::uint16_t Server::port() const { return state_->port; }

std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void Server::every(std::chrono::milliseconds period, std::function<void()> step) {
    State& s = *state_;
    auto timer = std::make_shared<asio::steady_timer>(asio::make_strand(s.ioc));
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) return;
        s.intervals.push_back(timer);
    }
    asio::co_spawn(timer->get_executor(), run_interval(s, timer, period, std::move(step)), rethrow);
}

std::expected<void, std::string> Server::stop() {
    State& s = *state_;
    std::lock_guard stop_lock(s.stop_mutex);
    if (s.stopped) return {};
    {
        // `stopping` first: a connection or interval added from now on sees it before it first
        // waits; one added before is in the lists below.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        asio::post(s.accept_strand, [&s] {
            error_code ignored;
            s.acceptor.close(ignored);
            s.accept_backoff.cancel();
        });
        for (auto& conn : s.limits.connections())
            asio::post(conn->socket.get_executor(), [conn] { stop_connection(conn); });
        for (auto& timer : s.intervals) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    s.guard.reset();
    for (auto& thread : s.threads) thread.join();
    s.threads.clear();
    // Every handler given to the workers has answered by now: only their threads are left.
    s.workers.join();
    s.stopped = true;
    return {};
}

}  // namespace movra::http
