#include "http/server.hpp"

#include "http/extract.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "text/file.hpp"

namespace movra::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = tcp::socket::rebind_executor<Strand>::other;
using Clock = std::chrono::steady_clock;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;

// A request's body in a string. Running out of memory for it is an error of the read, not an
// exception out of the serving threads: the request is refused and the service goes on.
struct RequestBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            ec = {};
            try {
                if (length) body_.reserve(static_cast<std::size_t>(*length));
            } catch (const std::bad_alloc&) {
                ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
            }
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            ec = {};
            std::size_t taken = 0;
            try {
                for (auto buffer : beast::buffers_range_ref(buffers)) {
                    body_.append(static_cast<const char*>(buffer.data()), buffer.size());
                    taken += buffer.size();
                }
            } catch (const std::bad_alloc&) {
                ec = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
            }
            return taken;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// An answer's body: its own text, then the shared texts, all written as they are in one gather.
struct ReplyBody {
    struct value_type {
        std::string text;
        std::vector<std::shared_ptr<const std::string>> after;
    };

    static std::uint64_t size(const value_type& body) {
        std::uint64_t size = body.text.size();
        for (const auto& piece : body.after) size += piece->size();
        return size;
    }

    class writer {
    public:
        using const_buffers_type = std::vector<asio::const_buffer>;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(error_code& ec) {
            ec = {};
            if (done_) return boost::none;
            done_ = true;
            const_buffers_type buffers;
            buffers.reserve(1 + body_.after.size());
            if (!body_.text.empty()) buffers.push_back(asio::buffer(body_.text));
            for (const auto& piece : body_.after) {
                if (!piece->empty()) buffers.push_back(asio::buffer(*piece));
            }
            if (buffers.empty()) return boost::none;
            return std::make_pair(std::move(buffers), false);
        }

    private:
        const value_type& body_;
        bool done_ = false;
    };
};

// A coroutine that ends by an exception is a broken invariant: let it end the process.
void rethrow(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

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

struct Conn {
    explicit Conn(Socket s) : socket(std::move(s)) {}
    Socket socket;
    // All on the connection's strand: whether a request (its head or its body) is being read
    // (stop and the cap on connections cancel that read), whether the cap on connections chose
    // this one to close, and the wake of its event stream.
    bool reading = false;
    bool evicted = false;
    std::uint64_t reads = 0;  // counts the reads given a deadline, so a late deadline ends none
    std::shared_ptr<Wake> wake;
};

// Ends a connection's wait for its next head or the rest of its body, from its strand; a
// connection busy with a request ends after its answer instead.
void close_when_idle(const std::shared_ptr<Conn>& conn) {
    conn->evicted = true;
    if (!conn->reading) return;
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_receive, ignored);
    conn->socket.cancel(ignored);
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

    // One open connection. `idle_since` orders the idle connections (from their accept, or from
    // their last answer on, until a head has come) by when they became idle; `body_since` those
    // waiting for the rest of a body; both 0 otherwise (handled, answered, or an event stream).
    // An evicted one is closing and no longer counts.
    struct Entry {
        std::weak_ptr<Conn> conn;
        std::uint64_t idle_since = 0;
        std::uint64_t body_since = 0;
        bool evicted = false;
    };

    // Guards conns, next_conn, idle_clock, closing, streams, bodies and intervals.
    std::mutex mutex;
    std::map<std::uint64_t, Entry> conns;
    std::uint64_t next_conn = 0;
    std::uint64_t idle_clock = 0;
    std::size_t closing = 0;  // the evicted entries
    std::size_t streams = 0;  // the event streams being served
    std::size_t max_streams = 0;
    std::size_t bodies = 0;  // the bytes of the bodies held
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
          accept_backoff(accept_strand) {}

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

    // Counts a new connection in, idle from now on, after closing the one idle the longest when
    // the cap is reached; none when every open connection is busy.
    std::optional<std::uint64_t> add(const std::shared_ptr<Conn>& conn) {
        std::lock_guard lock(mutex);
        const std::size_t cap = options.max_connections == 0 ? 1 : options.max_connections;
        if (conns.size() - closing >= cap) {
            // The one idle the longest, else the one waiting the longest for its body.
            auto oldest = conns.end();
            auto since = [](const Entry& entry) {
                return entry.idle_since != 0 ? std::pair(0, entry.idle_since) : std::pair(1, entry.body_since);
            };
            for (auto it = conns.begin(); it != conns.end(); ++it) {
                const Entry& entry = it->second;
                if (entry.evicted || (entry.idle_since == 0 && entry.body_since == 0)) continue;
                if (oldest == conns.end() || since(entry) < since(oldest->second)) oldest = it;
            }
            if (oldest == conns.end()) return std::nullopt;
            oldest->second.evicted = true;
            ++closing;
            if (auto idle = oldest->second.conn.lock())
                asio::post(idle->socket.get_executor(), [idle] { close_when_idle(idle); });
        }
        std::uint64_t id = next_conn++;
        conns.emplace(id, Entry{conn, ++idle_clock, 0, false});
        return id;
    }

    // A connection becomes idle (true: its answer is made) or busy (false: a head came).
    void set_idle(std::uint64_t id, bool idle) {
        std::lock_guard lock(mutex);
        auto it = conns.find(id);
        if (it != conns.end()) it->second.idle_since = idle ? ++idle_clock : 0;
    }

    // A connection waits for the rest of a body (true) or has it, or gave up (false).
    void set_body_wait(std::uint64_t id, bool waiting) {
        std::lock_guard lock(mutex);
        auto it = conns.find(id);
        if (it != conns.end()) it->second.body_since = waiting ? ++idle_clock : 0;
    }

    // Takes room for one more event stream; false when there is none.
    bool take_stream() {
        std::lock_guard lock(mutex);
        if (streams >= max_streams) return false;
        ++streams;
        return true;
    }
    void give_stream() {
        std::lock_guard lock(mutex);
        --streams;
    }

    // Takes `bytes` more of the budget for bodies; false (and nothing taken) when it has no room.
    bool take_body(std::size_t bytes) {
        std::lock_guard lock(mutex);
        if (bytes > options.body_budget - bodies) return false;
        bodies += bytes;
        return true;
    }
    void give_body(std::size_t bytes) {
        std::lock_guard lock(mutex);
        bodies -= bytes;
    }

    void remove(std::uint64_t id) {
        {
            std::lock_guard lock(mutex);
            auto it = conns.find(id);
            if (it != conns.end()) {
                if (it->second.evicted) --closing;
                conns.erase(it);
            }
        }
        // A file descriptor came free: an accept that ran out of them tries again now.
        asio::post(accept_strand, [this] { accept_backoff.cancel(); });
    }
};

namespace {

using State = Server::State;

// Takes the reply by reference and its callers keep it in a named variable: g++ 12 destroys
// temporaries inside a co_await expression twice.
asio::awaitable<bool> write_reply(Socket& socket, Reply& reply, unsigned version, bool keep_alive) {
    bhttp::response<ReplyBody> res{static_cast<bhttp::status>(reply.status), version};
    if (!reply.content_type.empty()) res.set(bhttp::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.body().text = std::move(reply.body);
    res.body().after = std::move(reply.after);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(socket, res, use_tuple);
    co_return !ec;
}

// The refusal for a request that could not be read, or none when the client went away (or the
// server is stopping) and there is nobody to answer.
std::optional<Reply> read_refusal(const error_code& ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
        return std::nullopt;
    if (ec == bhttp::error::header_limit) return Reply{431, "", {}, "", {}};
    if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) return Reply{400, "", {}, "", {}};
    return std::nullopt;
}

// The refusal for a body that could not be read, or none when the client went away (or its
// time ran out).
std::optional<Reply> body_read_refusal(const error_code& ec) {
    if (ec == bhttp::error::body_limit)
        return plain_text(413, std::string(BODY_TOO_LARGE));
    if (ec == boost::system::errc::not_enough_memory) return service_busy();
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_chunk).category() ||
        ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream)
        return std::nullopt;
    return plain_text(400, "Failed to buffer the request body: " + ec.message());
}

// The parts of the request line and header that handlers see; none when the target is not a
// path with an optional query.
std::optional<Request> make_request(const bhttp::request_header<>& head) {
    auto target = boost::urls::parse_origin_form(head.target());
    if (!target) return std::nullopt;
    Request request;
    request.method = std::string(head.method_string());
    request.path = std::string(target->encoded_path());
    for (auto param : target->params(boost::urls::encoding_opts(true))) {
        request.query.emplace_back(std::move(param.key), std::move(param.value));
    }
    for (const auto& field : head) {
        std::string name(field.name_string());
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    return request;
}

std::optional<Reply> refuse_host(const Request& request, std::uint16_t port) {
    std::size_t count = 0;
    for (const auto& [name, value] : request.headers) count += name == "host";
    auto host = request.header("host");
    if (count == 1 && is_own_host(*host, port)) return std::nullopt;
    return plain_text(403, "The Host header does not name this service.");
}

// Keeps one read pending on a stream's connection, so that a client that goes away ends its
// stream at once, even when nothing is being published.
void watch_client(std::shared_ptr<Conn> conn, std::shared_ptr<Wake> wake) {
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
asio::awaitable<bool> write_frames(Socket& socket, const std::vector<asio::const_buffer>& buffers, bool chunked) {
    if (chunked) {
        auto chunk = bhttp::make_chunk(buffers);
        auto [ec, n] = co_await asio::async_write(socket, chunk, use_tuple);
        co_return !ec;
    }
    auto [ec, n] = co_await asio::async_write(socket, buffers, use_tuple);
    co_return !ec;
}

asio::awaitable<void> serve_events(State& s, std::shared_ptr<Conn> conn_ptr, EventReceiver& receiver, unsigned version) {
    Conn& conn = *conn_ptr;
    const bool chunked = version >= 11;
    bhttp::response<bhttp::empty_body> res{bhttp::status::ok, version};
    res.set(bhttp::field::content_type, "text/event-stream");
    res.set(bhttp::field::cache_control, "no-cache");
    res.chunked(chunked);
    if (!chunked) res.keep_alive(false);
    bhttp::response_serializer<bhttp::empty_body> serializer{res};

    asio::steady_timer timer(conn.socket.get_executor());
    auto wake = std::make_shared<Wake>(conn.socket.get_executor(), timer);
    conn.wake = wake;
    receiver.set_notify([wake] { wake->notify(); });
    struct Detach {
        Conn& conn;
        std::shared_ptr<Wake>& wake;
        ~Detach() {
            wake->detach();
            conn.wake.reset();
        }
    } detach{conn, wake};

    if (auto [ec, n] = co_await bhttp::async_write_header(conn.socket, serializer, use_tuple); ec) co_return;

    watch_client(conn_ptr, wake);
    auto deadline = Clock::now() + s.options.keep_alive;
    EventText text;
    Frames frames;
    const std::vector<asio::const_buffer> keep_alive{asio::buffer(KEEP_ALIVE_FRAME.data(), KEEP_ALIVE_FRAME.size())};
    for (;;) {
        // The server stopping closes the connection without the last chunk: that write could
        // wait for ever on a client that reads nothing.
        if (s.stopping || wake->gone()) co_return;
        frames.clear();
        EventReceiver::Poll poll;
        while ((poll = receiver.try_next(text)) == EventReceiver::Poll::Item) frames.texts.push_back(std::move(text));
        if (!frames.empty()) {
            if (!co_await write_frames(conn.socket, frames.make(), chunked)) co_return;  // the client went away
            frames.clear();
            deadline = Clock::now() + s.options.keep_alive;
        }
        if (poll == EventReceiver::Poll::Closed) break;
        if (wake->take_pending()) continue;

        // Wait for a text, the keep-alive, the client going away or the server stopping: all
        // but the keep-alive cancel the wait.
        timer.expires_at(deadline);
        auto [timer_ec] = co_await timer.async_wait(use_tuple);
        if (!timer_ec) {
            if (!co_await write_frames(conn.socket, keep_alive, chunked)) co_return;
            deadline = Clock::now() + s.options.keep_alive;
        }
    }
    // The channel closed: the body ends properly (an HTTP/1.0 one by the close that follows).
    if (!chunked) co_return;
    auto last = bhttp::make_chunk_last();
    co_await asio::async_write(conn.socket, last, use_tuple);
}

// Runs a handler on the workers into `answer`. The connection's coroutine waits on its strand
// without holding a thread and resumes there once the answer is made. The work held on the strand
// until then keeps the serving threads running, so a stop lets the handler finish and its answer
// be written; the handler, the request and the answer live in the waiting coroutine's frame.
asio::awaitable<void> run_on_workers(State& s, const Handler& handler, const Request& request, Answer& answer) {
    auto initiate = [&s, &handler, &request, &answer](auto done) {
        auto work = asio::make_work_guard(asio::get_associated_executor(done));
        asio::post(s.workers, [&handler, &request, &answer, done = std::move(done), work = std::move(work)]() mutable {
            try {
                answer = handler(request);
            } catch (const std::bad_alloc&) {
                answer = service_busy();
            }
            asio::post(work.get_executor(), std::move(done));
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
}

// Ends the read under way on the connection when `after` has passed: a client that sends its head
// or its body too slowly, or keeps an idle connection too long, is let go, as each connection
// holds a descriptor (and a body, memory).
void read_deadline(asio::steady_timer& deadline, const std::shared_ptr<Conn>& conn_ptr, std::chrono::milliseconds after) {
    deadline.expires_after(after);
    const std::uint64_t read = ++conn_ptr->reads;
    deadline.async_wait([conn_ptr, read](error_code ec) {
        if (ec || !conn_ptr->reading || conn_ptr->reads != read) return;
        error_code ignored;
        conn_ptr->socket.shutdown(tcp::socket::shutdown_receive, ignored);
        conn_ptr->socket.cancel(ignored);
    });
}

// The part of the budget for bodies that one request holds, given back when it ends.
class BodyHold {
public:
    explicit BodyHold(State& s) : s_(s) {}
    ~BodyHold() { release(); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

    // Holds `bytes` in all; false when the budget has no room for them.
    bool grow_to(std::size_t bytes) {
        if (bytes <= held_) return true;
        if (!s_.take_body(bytes - held_)) return false;
        held_ = bytes;
        return true;
    }
    void release() {
        if (held_ != 0) s_.give_body(held_);
        held_ = 0;
    }

private:
    State& s_;
    std::size_t held_ = 0;
};

// Room for one event stream, given back when it ends.
struct StreamHold {
    State& s;
    ~StreamHold() { s.give_stream(); }
};

asio::awaitable<void> serve_connection(State& s, std::shared_ptr<Conn> conn_ptr, std::uint64_t id) {
    Conn& conn = *conn_ptr;
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (s.stopping || conn.evicted) co_return;
        bhttp::request_parser<RequestBody> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(boost::none);  // the route answers first; the limit is set before the body

        asio::steady_timer deadline(conn.socket.get_executor());
        read_deadline(deadline, conn_ptr,
                      first || buffer.size() > 0 ? s.options.head_timeout : s.options.idle_timeout);
        conn.reading = true;
        auto [header_ec, header_n] = co_await bhttp::async_read_header(conn.socket, buffer, parser, use_tuple);
        conn.reading = false;
        deadline.cancel();
        s.set_idle(id, false);
        if (header_ec) {
            if (auto refusal = read_refusal(header_ec)) co_await write_reply(conn.socket, *refusal, 11, false);
            co_return;
        }

        const auto& head = parser.get();
        unsigned version = head.version();
        bool keep_alive = head.keep_alive();
        std::optional<Request> request;
        bool out_of_memory = false;
        try {
            request = make_request(head);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        if (out_of_memory) {
            Reply busy = service_busy();
            co_await write_reply(conn.socket, busy, version, false);
            co_return;
        }
        if (!request) {
            Reply bad_target{400, "", {}, "", {}};
            co_await write_reply(conn.socket, bad_target, version, false);
            co_return;
        }
        std::optional<Reply> refusal = refuse_host(*request, s.port);
        if (!refusal) refusal = refuse_origin(*request, s.port);
        const Router::Route* route = nullptr;
        if (!refusal) {
            auto found = s.router.find(request->method, request->path);
            if (auto* r = std::get_if<Reply>(&found)) {
                refusal = std::move(*r);
            } else {
                route = std::get<const Router::Route*>(found);
            }
        }
        if (!refusal && head.has_content_length() && parser.content_length().value_or(0) > BODY_LIMIT)
            refusal = plain_text(413, std::string(BODY_TOO_LARGE));
        // The body's bytes count against the budget from its head on (a chunked one as it comes).
        BodyHold body_hold(s);
        if (!refusal && !parser.is_done() && !body_hold.grow_to(parser.content_length().value_or(0)))
            refusal = service_busy();
        if (refusal) {
            // A body left unread would be taken for the next request: close instead.
            if (keep_alive && parser.is_done()) s.set_idle(id, true);
            co_await write_reply(conn.socket, *refusal, version, keep_alive && parser.is_done());
            if (!keep_alive || !parser.is_done()) co_return;
            continue;
        }

        if (!parser.is_done()) {
            parser.body_limit(BODY_LIMIT);
            // The whole body within its deadline, however slowly it trickles in.
            read_deadline(deadline, conn_ptr, s.options.body_timeout);
            s.set_body_wait(id, true);
            conn.reading = true;
            error_code body_ec;
            bool over_budget = false;
            while (!parser.is_done()) {
                auto [ec, n] = co_await bhttp::async_read_some(conn.socket, buffer, parser, use_tuple);
                if (ec) {
                    body_ec = ec;
                    break;
                }
                if (!body_hold.grow_to(parser.get().body().size())) {
                    over_budget = true;
                    break;
                }
            }
            conn.reading = false;
            deadline.cancel();
            s.set_body_wait(id, false);
            std::optional<Reply> body_refusal;
            if (over_budget) body_refusal = service_busy();
            if (body_ec) body_refusal = body_read_refusal(body_ec);
            if (over_budget || body_ec) {
                if (body_refusal && !conn.evicted) co_await write_reply(conn.socket, *body_refusal, version, false);
                co_return;
            }
        }
        request->body = std::move(parser.get().body());

        Answer answer;
        if (route->runs == Runs::Worker) {
            co_await run_on_workers(s, route->handler, *request, answer);
        } else {
            try {
                answer = route->handler(*request);
            } catch (const std::bad_alloc&) {
                answer = service_busy();
            }
        }
        // The body has served its purpose: its memory and its part of the budget go back.
        request.reset();
        body_hold.release();
        if (auto* stream = std::get_if<EventStream>(&answer)) {
            if (s.take_stream()) {
                StreamHold stream_hold{s};
                co_await serve_events(s, conn_ptr, *stream->receiver, version);
                co_return;
            }
            answer = service_busy();
        }
        // Idle from its answer on, as from its accept on: the cap on connections closes the one
        // idle the longest, after the answer it is writing.
        if (keep_alive) s.set_idle(id, true);
        bool written = co_await write_reply(conn.socket, std::get<Reply>(answer), version, keep_alive);
        if (!written) co_return;
        if (!keep_alive) co_return;
    }
}

asio::awaitable<void> session(State& s, std::shared_ptr<Conn> conn, std::uint64_t id) {
    // Memory ran out somewhere this connection could not answer for: it closes, the rest go on.
    try {
        co_await serve_connection(s, conn, id);
    } catch (const std::bad_alloc&) {
    }
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    s.remove(id);
}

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
        std::shared_ptr<Conn> conn;
        std::optional<std::uint64_t> id;
        try {
            conn = std::make_shared<Conn>(std::move(socket));
            // Every connection busy and the cap reached: this one is closed at once, so that the
            // service keeps answering those it has.
            id = s.add(conn);
            if (id) asio::co_spawn(conn->socket.get_executor(), session(s, conn, *id), rethrow);
        } catch (const std::bad_alloc&) {
            // No memory for the connection: it is closed, as one over the cap.
            if (id) s.remove(*id);
            id.reset();
        }
        if (!id) {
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
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(text::os_error_text(errno));
    if (limit.rlim_cur == limit.rlim_max) return {};
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(text::os_error_text(errno));
    return {};
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Router router, ServeOptions options) {
    // Half the descriptors at most, whatever was asked: the program's files need the rest.
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        options.max_connections = std::min<std::size_t>(options.max_connections, std::max<rlim_t>(limit.rlim_cur / 2, 1));
    auto state = std::make_unique<State>(std::move(router), options);
    const std::size_t connections = std::max<std::size_t>(options.max_connections, 1);
    state->max_streams = std::min(options.max_streams, connections - connections / 8);
    if (error_code ec = state->listen(options.port); ec) {
        if (!options.fallback)
            return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                                   text::os_error_text(ec.value()));
        // The port is taken (or not ours to take): any free port will do.
        if (ec = state->listen(0); ec) return std::unexpected("no free port: " + text::os_error_text(ec.value()));
    }
    error_code ec;
    auto endpoint = state->acceptor.local_endpoint(ec);
    if (ec) {
        error_code ignored;
        state->acceptor.close(ignored);
        return std::unexpected(text::os_error_text(ec.value()));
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
        // Under the lock, so that a connection or interval added from now on sees `stopping`
        // before it first waits.
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        asio::post(s.accept_strand, [&s] {
            error_code ignored;
            s.acceptor.close(ignored);
            s.accept_backoff.cancel();
        });
        for (auto& [id, entry] : s.conns) {
            auto conn = entry.conn.lock();
            if (!conn) continue;
            asio::post(conn->socket.get_executor(), [conn] {
                // A request being read ends now, and so does every operation of an event
                // stream (a write to a client that reads nothing could wait for ever). Shutting
                // the socket down, not only cancelling, also ends an operation that a composed
                // read or write starts after this.
                error_code ignored;
                if (conn->wake) {
                    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
                    conn->socket.cancel(ignored);
                    conn->wake->cancel_wait();
                } else if (conn->reading) {
                    conn->socket.shutdown(tcp::socket::shutdown_receive, ignored);
                    conn->socket.cancel(ignored);
                }
            });
        }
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
