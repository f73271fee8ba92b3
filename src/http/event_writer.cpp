#include "http/event_writer.hpp"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/message.hpp"
#include "http/write_bounded.hpp"

namespace movra::http {

// Wakes one event stream. Publishers call notify() from any thread, with no lock of the studio
// held; the wait itself is a timer on the stream's strand, cancelled there.
class Wake : public std::enable_shared_from_this<Wake> {
public:
    Wake(Strand strand, asio::steady_timer& timer) : strand_(std::move(strand)), timer_(&timer) {}

    void notify() {
        std::lock_guard lock(mutex_);
        pending_ = true;
        if (strand_) asio::post(*strand_, [self = shared_from_this()] { self->cancel_wait(); });
    }
    // On the stream's strand.
    void cancel_wait() {
        std::lock_guard lock(mutex_);
        if (timer_) timer_->cancel();
    }
    // On the stream's strand: the client closed its side (or the connection broke).
    void client_gone() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        if (timer_) timer_->cancel();
    }
    bool gone() {
        std::lock_guard lock(mutex_);
        return gone_;
    }
    // What a client sends on a stream is read here and dropped.
    std::array<char, 256> scratch{};
    bool take_pending() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, false);
    }
    // The stream ends: later notifications post nothing.
    void detach() {
        std::lock_guard lock(mutex_);
        strand_.reset();
        timer_ = nullptr;
    }

private:
    std::mutex mutex_;
    bool pending_ = false;
    bool gone_ = false;
    std::optional<Strand> strand_;
    asio::steady_timer* timer_;
};

void wake_stream(Wake& wake) { wake.cancel_wait(); }

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Keeps one read pending on a stream's connection, so that a client that goes away ends its
// stream at once, even when nothing is being published.
void watch_client(std::shared_ptr<Connection> conn, std::shared_ptr<Wake> wake) {
    conn->socket.async_read_some(asio::buffer(wake->scratch), [conn, wake](error_code ec, std::size_t) {
        if (ec) {
            wake->client_gone();
            return;
        }
        watch_client(conn, wake);
    });
}

// The frames of a batch of events as buffers over the shared texts themselves: a stream copies only
// a text that holds a line break (the service's texts hold none).
struct Frames {
    std::vector<EventText> texts;
    std::vector<std::string> framed;
    std::vector<asio::const_buffer> buffers;

    static constexpr std::string_view prefix = "data: ";
    static constexpr std::string_view suffix = "\n\n";

    void clear() {
        texts.clear();
        framed.clear();
        buffers.clear();
    }
    bool empty() const { return texts.empty(); }
    // After the last add: the buffers, valid while this holds the texts.
    const std::vector<asio::const_buffer>& make() {
        buffers.clear();
        framed.reserve(texts.size());
        for (const EventText& text : texts) {
            if (text->find_first_of("\r\n") == std::string::npos) {
                buffers.emplace_back(prefix.data(), prefix.size());
                buffers.emplace_back(text->data(), text->size());
                buffers.emplace_back(suffix.data(), suffix.size());
            } else {
                std::string& frame = framed.emplace_back();
                append_event_frame(frame, *text);
                buffers.emplace_back(frame.data(), frame.size());
            }
        }
        return buffers;
    }
};

// An HTTP/1.1 stream writes its frames as chunks; an HTTP/1.0 client knows no chunks, so its
// frames go out as they are and the stream ends by closing.
asio::awaitable<bool> write_frames(const StreamSettings& settings, const std::shared_ptr<Connection>& conn,
                                   const std::vector<asio::const_buffer>& buffers, bool chunked) {
    if (chunked) {
        auto chunk = bhttp::make_chunk(buffers);
        co_return co_await write_buffers_bounded(conn, chunk, settings.write_timeout);
    }
    co_return co_await write_buffers_bounded(conn, buffers, settings.write_timeout);
}

bhttp::response<bhttp::empty_body> stream_head(unsigned version, bool keep_alive) {
    const bool chunked = version >= 11;
    bhttp::response<bhttp::empty_body> res{bhttp::status::ok, version};
    res.set(bhttp::field::content_type, "text/event-stream");
    res.set(bhttp::field::cache_control, "no-cache");
    res.set(NOSNIFF_NAME, NOSNIFF);
    res.chunked(chunked);
    res.keep_alive(chunked && keep_alive);
    return res;
}

}  // namespace

asio::awaitable<bool> write_stream_head(const StreamSettings& settings, std::shared_ptr<Connection> conn,
                                        unsigned version, bool keep_alive) {
    auto res = stream_head(version, keep_alive);
    bhttp::response_serializer<bhttp::empty_body> serializer{res};
    co_return co_await write_bounded(conn, serializer, settings.write_timeout, true);
}

asio::awaitable<void> serve_events(const StreamSettings& settings, std::shared_ptr<Connection> conn_ptr,
                                   EventReceiver& receiver, unsigned version) {
    Connection& conn = *conn_ptr;
    const bool chunked = version >= 11;
    auto res = stream_head(version, true);
    bhttp::response_serializer<bhttp::empty_body> serializer{res};

    asio::steady_timer timer(conn.socket.get_executor());
    auto wake = std::make_shared<Wake>(conn.socket.get_executor(), timer);
    conn.wake = wake;
    receiver.set_notify([wake] { wake->notify(); });
    struct Detach {
        Connection& conn;
        std::shared_ptr<Wake>& wake;
        ~Detach() {
            wake->detach();
            conn.wake.reset();
        }
    } detach{conn, wake};

    if (!co_await write_bounded(conn_ptr, serializer, settings.write_timeout, true)) co_return;

    watch_client(conn_ptr, wake);
    auto deadline = Clock::now() + settings.keep_alive;
    EventText text;
    Frames frames;
    const std::vector<asio::const_buffer> keep_alive{asio::buffer(KEEP_ALIVE_FRAME.data(), KEEP_ALIVE_FRAME.size())};
    for (;;) {
        // The server stopping closes the connection without the last chunk: that write could
        // wait for ever on a client that reads nothing.
        if (settings.stopping || wake->gone()) co_return;
        frames.clear();
        EventReceiver::Poll poll;
        while ((poll = receiver.try_next(text)) == EventReceiver::Poll::Item) frames.texts.push_back(std::move(text));
        if (!frames.empty()) {
            // The client went away, or reads nothing.
            if (!co_await write_frames(settings, conn_ptr, frames.make(), chunked)) co_return;
            frames.clear();
            deadline = Clock::now() + settings.keep_alive;
        }
        if (poll == EventReceiver::Poll::Closed) break;
        if (wake->take_pending()) continue;

        // Wait for a text, the keep-alive, the client going away or the server stopping: all
        // but the keep-alive cancel the wait.
        timer.expires_at(deadline);
        auto [timer_ec] = co_await timer.async_wait(use_tuple);
        if (!timer_ec) {
            if (!co_await write_frames(settings, conn_ptr, keep_alive, chunked)) co_return;
            deadline = Clock::now() + settings.keep_alive;
        }
    }
    // The channel closed: the body ends properly (an HTTP/1.0 one by the close that follows).
    if (!chunked) co_return;
    auto last = bhttp::make_chunk_last();
    co_await write_buffers_bounded(conn_ptr, last, settings.write_timeout);
}

}  // namespace movra::http
