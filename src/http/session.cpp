#include "http/session.hpp"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include "http/event_writer.hpp"
#include "http/extract.hpp"

namespace movra::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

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

// Runs a handler on the workers into `answer`. The connection's coroutine waits on its strand
// without holding a thread and resumes there once the answer is made. The work held on the strand
// until then keeps the serving threads running, so a stop lets the handler finish and its answer
// be written; the handler, the request and the answer live in the waiting coroutine's frame.
asio::awaitable<void> run_on_workers(const Service& s, const Handler& handler, const Request& request, Answer& answer) {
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

// One request as it goes through the steps.
struct Incoming {
    bhttp::request_parser<RequestBody> parser;
    std::optional<Request> request;
    unsigned version = 11;
    bool keep_alive = false;
    const Router::Route* route = nullptr;
};

// How a step leaves the request: it goes on to the next step, is refused with an answer (after
// which the connection closes or waits for the next request), or the connection closes at once.
struct Verdict {
    enum class Kind { GoOn, Refuse, Drop };
    Kind kind = Kind::GoOn;
    Reply refusal{};
    bool close = true;

    static Verdict go_on() { return {}; }
    static Verdict drop() { return {Kind::Drop}; }
    static Verdict refuse(Reply reply, bool close = true) { return {Kind::Refuse, std::move(reply), close}; }
};

// Reads the next request's head: within the head's time when it is the first or has begun, else
// within the time a kept-alive connection may idle.
asio::awaitable<Verdict> read_head(const Service& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                   beast::flat_buffer& buffer, Incoming& in, bool first) {
    in.parser.header_limit(HEADER_LIMIT);
    in.parser.body_limit(boost::none);  // the route answers first; the limit is set before the body
    asio::steady_timer deadline(conn->socket.get_executor());
    read_deadline(deadline, conn, first || buffer.size() > 0 ? s.options.head_timeout : s.options.idle_timeout);
    conn->reading = true;
    auto [ec, n] = co_await bhttp::async_read_header(conn->socket, buffer, in.parser, use_tuple);
    conn->reading = false;
    deadline.cancel();
    s.limits.set_idle(id, false);
    if (ec) {
        auto refusal = read_refusal(ec);
        in.version = 11;
        co_return refusal ? Verdict::refuse(std::move(*refusal)) : Verdict::drop();
    }
    const auto& head = in.parser.get();
    in.version = head.version();
    in.keep_alive = head.keep_alive();
    try {
        in.request = make_request(head);
    } catch (const std::bad_alloc&) {
        co_return Verdict::refuse(service_busy());
    }
    if (!in.request) co_return Verdict::refuse(Reply{400, "", {}, "", {}});
    co_return Verdict::go_on();
}

// Checks the head before any of its body is read: the Host and Origin, the route, the body's
// announced length and its room in the budget.
Verdict check_head(const Service& s, Incoming& in, BodyHold& body_hold) {
    // A body left unread would be taken for the next request: refused, the connection closes.
    const bool close = !in.keep_alive || !in.parser.is_done();
    if (auto refusal = refuse_host(*in.request, s.port)) return Verdict::refuse(std::move(*refusal), close);
    if (auto refusal = refuse_origin(*in.request, s.port)) return Verdict::refuse(std::move(*refusal), close);
    auto found = s.router.find(in.request->method, in.request->path);
    if (auto* refusal = std::get_if<Reply>(&found)) return Verdict::refuse(std::move(*refusal), close);
    in.route = std::get<const Router::Route*>(found);
    const auto& head = in.parser.get();
    if (head.has_content_length() && in.parser.content_length().value_or(0) > BODY_LIMIT)
        return Verdict::refuse(plain_text(413, std::string(BODY_TOO_LARGE)), close);
    // The body's bytes count against the budget from its head on (a chunked one as it comes).
    if (!in.parser.is_done() && !body_hold.grow_to(in.parser.content_length().value_or(0)))
        return Verdict::refuse(service_busy(), close);
    return Verdict::go_on();
}

// Reads the rest of the body, whole within its time however slowly it trickles in, within the
// budget as it grows.
asio::awaitable<Verdict> take_body(const Service& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                   beast::flat_buffer& buffer, Incoming& in, BodyHold& body_hold) {
    if (in.parser.is_done()) co_return Verdict::go_on();
    in.parser.body_limit(BODY_LIMIT);
    asio::steady_timer deadline(conn->socket.get_executor());
    read_deadline(deadline, conn, s.options.body_timeout);
    s.limits.set_body_wait(id, true);
    conn->reading = true;
    error_code body_ec;
    bool over_budget = false;
    while (!in.parser.is_done()) {
        auto [ec, n] = co_await bhttp::async_read_some(conn->socket, buffer, in.parser, use_tuple);
        if (ec) {
            body_ec = ec;
            break;
        }
        if (!body_hold.grow_to(in.parser.get().body().size())) {
            over_budget = true;
            break;
        }
    }
    conn->reading = false;
    deadline.cancel();
    s.limits.set_body_wait(id, false);
    std::optional<Reply> refusal;
    if (over_budget) refusal = service_busy();
    if (body_ec) refusal = body_read_refusal(body_ec);
    if (!over_budget && !body_ec) co_return Verdict::go_on();
    if (!refusal || conn->evicted) co_return Verdict::drop();
    co_return Verdict::refuse(std::move(*refusal));
}

// Runs the handler and writes its answer, or serves its event stream to the end. Whether the
// connection waits for another request.
asio::awaitable<bool> answer(const Service& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                             Incoming& in, BodyHold& body_hold) {
    in.request->body = std::move(in.parser.get().body());
    const Handler& handler = in.route->handler;
    Answer answer;
    if (in.route->runs == Runs::Worker) {
        co_await run_on_workers(s, handler, *in.request, answer);
    } else {
        try {
            answer = handler(*in.request);
        } catch (const std::bad_alloc&) {
            answer = service_busy();
        }
    }
    // The body has served its purpose: its memory and its part of the budget go back.
    in.request.reset();
    body_hold.release();
    if (auto* stream = std::get_if<EventStream>(&answer)) {
        if (s.limits.take_stream()) {
            StreamHold stream_hold(s.limits);
            const StreamSettings settings{s.options.keep_alive, s.stopping};
            co_await serve_events(settings, conn, *stream->receiver, in.version);
            co_return false;
        }
        answer = service_busy();
    }
    // Idle from its answer on, as from its accept on: the cap on connections closes the one
    // idle the longest, after the answer it is writing.
    if (in.keep_alive) s.limits.set_idle(id, true);
    const bool written = co_await write_reply(conn->socket, std::get<Reply>(answer), in.version, in.keep_alive);
    co_return written && in.keep_alive;
}

// Writes a refusal; whether the connection waits for another request.
asio::awaitable<bool> refuse(const Service& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                             Incoming& in, Verdict& verdict) {
    if (!verdict.close) s.limits.set_idle(id, true);
    const bool written = co_await write_reply(conn->socket, verdict.refusal, in.version, !verdict.close);
    co_return written && !verdict.close;
}

asio::awaitable<void> serve_connection(const Service& s, std::shared_ptr<Connection> conn, std::uint64_t id) {
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
        if (s.stopping || conn->evicted) co_return;
        Incoming in;
        BodyHold body_hold(s.limits);
        Verdict verdict = co_await read_head(s, conn, id, buffer, in, first);
        if (verdict.kind == Verdict::Kind::GoOn) verdict = check_head(s, in, body_hold);
        if (verdict.kind == Verdict::Kind::GoOn) verdict = co_await take_body(s, conn, id, buffer, in, body_hold);
        bool next = false;
        switch (verdict.kind) {
            case Verdict::Kind::Drop: co_return;
            case Verdict::Kind::Refuse: next = co_await refuse(s, conn, id, in, verdict); break;
            case Verdict::Kind::GoOn: next = co_await answer(s, conn, id, in, body_hold); break;
        }
        if (!next) co_return;
    }
}

}  // namespace

asio::awaitable<void> session(const Service& s, std::shared_ptr<Connection> conn, std::uint64_t id) {
    // Memory ran out somewhere this connection could not answer for: it closes, the rest go on.
    try {
        co_await serve_connection(s, conn, id);
    } catch (const std::bad_alloc&) {
    }
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    s.limits.remove(id);
    s.closed();
}

}  // namespace movra::http
