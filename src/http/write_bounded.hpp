#pragma once
// Writes that end when their reader does not keep up. An answer's reader is judged on what it has
// taken (ReaderRule: progress, and a least rate when the pace asks for one), read off the socket
// when the write's one deadline comes, never on what the kernel here accepted: the kernel wakes a
// writer only once much of its buffer is free, so a reader taking a little at a time shows no
// progress between wakes. Beast and Asio inside: included only by the server's own sources.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/write.hpp>

#include "http/connection.hpp"
#include "http/taken_bytes.hpp"
#include "http/write_pace.hpp"

namespace movra::http {

// The most of an answer handed to the socket at once: the serving thread goes back to its other
// connections between pieces, so a large answer never holds it for long.
inline constexpr std::size_t WRITE_PIECE = 256 * 1024;

// A message from its serializer: its head alone, or the whole of it. False when the connection
// failed or its reader did not keep the pace.
template <typename Serializer>
asio::awaitable<bool> write_bounded(const std::shared_ptr<Connection>& conn, Serializer& serializer, WritePace pace,
                                    bool head_only = false) {
    using Clock = ReaderRule::Clock;
    ReaderRule rule(pace, Clock::now());
    const TakenBytes taken(conn->socket.native_handle(), conn->written);
    std::uint64_t written = 0;
    Deadline deadline(conn, rule.due(), [&]() -> std::optional<Clock::time_point> {
        const auto now = Clock::now();
        rule.took(taken.of(written), now);
        if (!rule.kept(now)) return std::nullopt;
        return rule.due();
    });
    serializer.limit(WRITE_PIECE);
    if (head_only) serializer.split(true);
    while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
        auto [ec, n] = co_await boost::beast::http::async_write_some(conn->socket, serializer,
                                                                     asio::as_tuple(asio::use_awaitable));
        written += n;
        conn->written += n;
        if (ec) co_return false;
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
