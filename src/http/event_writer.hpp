#pragma once
// The event-stream writer: GET /api/events answered as server-sent events on a connection of its
// own until the client goes away, the channel closes or the server stops. Asio inside: included
// only by the server's own sources.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/connection.hpp"
#include "http/event_channel.hpp"

namespace movra::http {

struct StreamSettings {
    // With nothing to send for this long, a keep-alive comment goes out.
    std::chrono::milliseconds keep_alive;
    // A write that makes no progress for this long ends the stream.
    std::chrono::milliseconds write_timeout;
    const std::atomic<bool>& stopping;
};

asio::awaitable<void> serve_events(const StreamSettings& settings, std::shared_ptr<Connection> conn,
                                   EventReceiver& receiver, unsigned version);

// HEAD /api/events: the stream's head alone; false when it could not be written.
asio::awaitable<bool> write_stream_head(const StreamSettings& settings, std::shared_ptr<Connection> conn,
                                        unsigned version, bool keep_alive);

// On the stream's strand: ends its wait for the next text (the server is stopping).
void wake_stream(Wake& wake);

}  // namespace movra::http
