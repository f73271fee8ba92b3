#pragma once
// Writes that end when they make no progress: each piece the socket takes re-arms the connection's
// write deadline, so a slow reader is served and one that reads nothing is let go. Beast and Asio
// inside: included only by the server's own sources.

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/write.hpp>

#include "http/connection.hpp"

namespace movra::http {

// A message from its serializer: its head alone, or the whole of it. False when the connection
// failed or the deadline passed.
template <typename Serializer>
asio::awaitable<bool> write_bounded(const std::shared_ptr<Connection>& conn, Serializer& serializer,
                                    std::chrono::milliseconds no_progress, bool head_only = false) {
    if (head_only) serializer.split(true);
    while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
        arm_write(conn, no_progress);
        auto [ec, n] = co_await boost::beast::http::async_write_some(conn->socket, serializer,
                                                                     asio::as_tuple(asio::use_awaitable));
        disarm_write(*conn);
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
        arm_write(conn, no_progress);
        auto [ec, n] = co_await conn->socket.async_write_some(rest, asio::as_tuple(asio::use_awaitable));
        disarm_write(*conn);
        if (ec) co_return false;
        rest.consume(n);
    }
    co_return true;
}

}  // namespace movra::http
