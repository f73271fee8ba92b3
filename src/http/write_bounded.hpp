#pragma once
// Writes that end when their reader does not keep up. An answer's reader is judged on what it has
// taken (ReaderRule: progress, and a least rate when the pace asks for one), read off the socket
// when the write's one deadline comes, never on what the kernel here accepted: the kernel wakes a
// writer only once much of its buffer is free, so a reader taking a little at a time shows no
// progress between wakes. Beast and Asio inside: included only by the server's own sources.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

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

// The one deadline of an answer's write, for as long as it lives: when it comes, the reader is
// judged on what it has taken by then (ReaderJudge), and either given until when it is next due or
// cut.
class JudgedWrite {
public:
    using Clock = ReaderJudge::Clock;

    JudgedWrite(const std::shared_ptr<Connection>& conn, const WritePace& pace)
        : conn_(conn),
          judge_(pace, conn->socket.native_handle(), conn->written, Clock::now()),
          deadline_(conn, judge_.due(), [this] { return judge_.judge(Clock::now()); }) {}
    JudgedWrite(const JudgedWrite&) = delete;
    JudgedWrite& operator=(const JudgedWrite&) = delete;

    // `bytes` more handed to the socket.
    void wrote(std::size_t bytes) {
        judge_.wrote(bytes);
        conn_->written += bytes;
    }

private:
    const std::shared_ptr<Connection>& conn_;
    ReaderJudge judge_;
    Deadline deadline_;  // last: it asks the judge
};

// A message from its serializer: its head alone, or the whole of it. False when the connection
// failed or its reader did not keep the pace.
template <typename Serializer>
asio::awaitable<bool> write_bounded(const std::shared_ptr<Connection>& conn, Serializer& serializer, WritePace pace,
                                    bool head_only = false) {
    JudgedWrite judged(conn, pace);
    serializer.limit(WRITE_PIECE);
    if (head_only) serializer.split(true);
    while (head_only ? !serializer.is_header_done() : !serializer.is_done()) {
        auto [ec, n] = co_await boost::beast::http::async_write_some(conn->socket, serializer,
                                                                     asio::as_tuple(asio::use_awaitable));
        judged.wrote(n);
        if (ec) co_return false;
    }
    co_return true;
}

// Every byte of the pieces, in order, at most WRITE_PIECE at a time. False when the connection
// failed or its reader did not keep the pace.
inline asio::awaitable<bool> write_pieces_bounded(const std::shared_ptr<Connection>& conn,
                                                  std::span<const asio::const_buffer> pieces, WritePace pace) {
    JudgedWrite judged(conn, pace);
    // A few pieces at a time, the slots left over empty: an array is handed to the socket as it
    // is, where a list of any length would be copied for each write.
    std::array<asio::const_buffer, 8> next;
    std::size_t at = 0;      // the first piece not written whole
    std::size_t offset = 0;  // what of it is written
    for (;;) {
        while (at < pieces.size() && offset == pieces[at].size()) {
            ++at;
            offset = 0;
        }
        if (at == pieces.size()) co_return true;
        next.fill(asio::const_buffer());
        std::size_t bytes = 0;
        for (std::size_t i = at, slot = 0; i < pieces.size() && slot < next.size() && bytes < WRITE_PIECE; ++i) {
            const asio::const_buffer rest = pieces[i] + (i == at ? offset : 0);
            const std::size_t take = std::min(rest.size(), WRITE_PIECE - bytes);
            if (take > 0) next[slot++] = asio::buffer(rest.data(), take);
            bytes += take;
        }
        auto [ec, n] = co_await conn->socket.async_write_some(next, asio::as_tuple(asio::use_awaitable));
        judged.wrote(n);
        if (ec) co_return false;
        // Consumed from the front, piece by piece.
        for (std::size_t left = n; left > 0;) {
            const std::size_t in_this = std::min(left, pieces[at].size() - offset);
            offset += in_this;
            left -= in_this;
            if (offset == pieces[at].size() && left > 0) {
                ++at;
                offset = 0;
            }
        }
    }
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
