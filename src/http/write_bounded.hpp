#pragma once
// Writes that end when they make no progress: each piece the socket takes re-arms the connection's
// write deadline, so a slow reader is served and one that reads nothing is let go. An answer's
// write may also ask for a least rate: a reader that takes a few bytes now and then would
// otherwise hold its answer, and all the answer keeps alive, for as long as it likes. Beast and
// Asio inside: included only by the server's own sources.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/write.hpp>

#include "http/connection.hpp"

namespace movra::http {

// How a write must go on: some progress within `no_progress`, and, when `min_rate` is set, at
// least `min_rate` bytes a second over each `window` (a window ends early once that many are
// written, and the next begins).
struct WritePace {
    WritePace(std::chrono::milliseconds no_progress_) : no_progress(no_progress_) {}
    WritePace(std::chrono::milliseconds no_progress_, std::size_t min_rate_, std::chrono::milliseconds window_)
        : no_progress(no_progress_), min_rate(min_rate_), window(window_) {}
    std::chrono::milliseconds no_progress;
    std::size_t min_rate = 0;  // bytes a second; 0: any rate
    std::chrono::milliseconds window{0};
};

// A message from its serializer: its head alone, or the whole of it. False when the connection
// failed or the pace was not kept.
template <typename Serializer>
asio::awaitable<bool> write_bounded(const std::shared_ptr<Connection>& conn, Serializer& serializer, WritePace pace,
                                    bool head_only = false) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const bool paced = pace.min_rate > 0 && pace.window.count() > 0;
    // The bytes each window must carry: the rate over the window, saturated.
    const std::size_t window_ms = paced ? static_cast<std::size_t>(pace.window.count()) : 1;
    constexpr std::size_t MOST = std::numeric_limits<std::size_t>::max();
    const std::size_t owed_per_window =
        pace.min_rate > MOST / window_ms ? MOST / 1000 : pace.min_rate * window_ms / 1000;
    auto window_end = Clock::now() + pace.window;
    std::size_t owed = owed_per_window;
    if (head_only) serializer.split(true);
    while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
        milliseconds within = pace.no_progress;
        if (paced) {
            const auto left = std::chrono::duration_cast<milliseconds>(window_end - Clock::now());
            if (left.count() <= 0) co_return false;
            within = std::min(within, left);
        }
        arm_write(conn, within);
        auto [ec, n] = co_await boost::beast::http::async_write_some(conn->socket, serializer,
                                                                     asio::as_tuple(asio::use_awaitable));
        disarm_write(*conn);
        if (ec) co_return false;
        if (paced) {
            owed -= std::min(owed, n);
            if (owed == 0) {
                window_end = Clock::now() + pace.window;
                owed = owed_per_window;
            }
        }
    }
    co_return true;
}

// Every byte of the buffers.
template <typename Buffers>
asio::awaitable<bool> write_buffers_bounded(const std::shared_ptr<Connection>& conn, const Buffers& buffers,
                                            std::chrono::milliseconds no_progress) {
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    while (boost::beast::buffer_bytes(rest) > 0) {
        arm_write(conn, no_progress);
        auto [ec, n] = co_await conn->socket.async_write_some(rest, asio::as_tuple(asio::use_awaitable));
        disarm_write(*conn);
        if (ec) co_return false;
        rest.consume(n);
    }
    co_return true;
}

}  // namespace movra::http
