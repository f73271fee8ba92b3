#pragma once
// The exchange loop: one connection's coroutine, which reads a request, checks it, takes its body,
// answers, and loops; or serves an event stream until it ends. Asio inside: included only by the
// server's own sources.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/connection.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace movra::http {

// What every connection of one server shares.
struct ServerShared {
    const Router& router;
    const ServeOptions& options;
    const std::uint16_t& port;
    Limits& limits;
    // Runs the Runs::Worker handlers.
    asio::thread_pool& workers;
    const std::atomic<bool>& stopping;
    // Called once a connection has closed and left the limits: a descriptor came free.
    std::function<void()> closed;
};

// Serves the connection until it closes, then closes it; whatever happens inside ends this
// connection alone.
asio::awaitable<void> exchange_loop(const ServerShared& shared, std::shared_ptr<Connection> conn, std::uint64_t id);

}  // namespace movra::http
