#pragma once
// Writes that end when they make no progress: each piece the socket takes re-arms the connection's
// deadline, so a slow reader is served and one that reads nothing is let go. An answer's write may
// also ask for a least rate (RateRule): a reader that takes a few bytes now and then would
// otherwise hold its answer, and all the answer keeps alive, for as long as it likes; the deadline
// is then also when the rate fails. Beast and Asio inside: included only by the server's own
// sources.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/write.hpp>

#include "http/connection.hpp"
#include "http/write_pace.hpp"

namespace movra::http {

// A message from its serializer: its head alone, or the whole of it. False when the connection
// failed or the pace was not kept.
template <typename Serializer>
asio::awaitable<bool> write_bounded(const std::shared_ptr<Connection>& conn, Serializer& serializer, WritePace pace,
                                    bool head_only = false) {
    using Clock = RateRule::Clock;
    using std::chrono::milliseconds;
    std::optional<RateRule> rate;
    if (pace.paced()) rate.emplace(pace, Clock::now());
    if (head_only) serializer.split(true);
    while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
        milliseconds within = pace.no_progress;
        if (rate) {
            const auto now = Clock::now();
            if (!rate->kept(now)) co_return false;
            within = std::min(within, std::chrono::ceil<milliseconds>(rate->due() - now));
        }
        std::optional<Deadline> deadline(std::in_place, conn, within, Deadline::Step::Write);
        auto [ec, n] = co_await boost::beast::http::async_write_some(conn->socket, serializer,
                                                                     asio::as_tuple(asio::use_awaitable));
        deadline.reset();
        if (ec) co_return false;
        if (rate) rate->wrote(n, Clock::now());
    }
    co_return true;
}

// Every byte of the buffers.
template <typename Buffers>
asio::awaitable<bool> write_buffers_bounded(const std::shared_ptr<Connection>& conn, const Buffers& buffers,
                                            std::chrono::milliseconds no_progress) {
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    while (boost::beast::buffer_bytes(rest) > 0) {
        std::optional<Deadline> deadline(std::in_place, conn, no_progress, Deadline::Step::Write);
        auto [ec, n] = co_await conn->socket.async_write_some(rest, asio::as_tuple(asio::use_awaitable));
        deadline.reset();
        if (ec) co_return false;
        rest.consume(n);
    }
    co_return true;
}

}  // namespace movra::http
