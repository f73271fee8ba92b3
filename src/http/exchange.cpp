#include "http/exchange.hpp"

#include <algorithm>
#include <array>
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
#include <boost/beast/http/status.hpp>

#include "http/event_writer.hpp"
#include "http/extract.hpp"
#include "http/request_reader.hpp"
#include "http/write_bounded.hpp"

namespace movra::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The statuses whose answers carry no body, and so no length.
bool bodiless(unsigned status) { return status < 200 || status == 204 || status == 304; }

// An answer's head as it goes on the wire, byte for byte as Beast's serializer writes it: the status
// line with the status's reason, the content type, the handler's own headers, nosniff, what becomes
// of the connection where its version does not say it already, and the body's length.
std::string reply_head(const Reply& reply, unsigned version, bool keep_alive, std::uint64_t body_bytes) {
    std::string head;
    std::size_t most = 160 + reply.content_type.size();
    for (const auto& [name, value] : reply.headers) most += name.size() + value.size() + 4;
    head.reserve(most);
    head += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += std::to_string(reply.status);
    head += ' ';
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status));
    head.append(reason.data(), reason.size());
    head += "\r\n";
    const auto field = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    if (!reply.content_type.empty()) field("Content-Type", reply.content_type);
    for (const auto& [name, value] : reply.headers) field(name, value);
    field(NOSNIFF_NAME, NOSNIFF);
    if (version >= 11 && !keep_alive) field("Connection", "close");
    if (version < 11 && keep_alive) field("Connection", "keep-alive");
    if (!bodiless(reply.status)) field("Content-Length", std::to_string(body_bytes));
    head += "\r\n";
    return head;
}

// Takes the reply by reference and its callers keep it in a named variable: g++ 12 destroys
// temporaries inside a co_await expression twice. An answer to HEAD is the same head, the body's
// length included, without the body. The body is the answer's own text, then its shared texts, all
// written as they are. The answer's part of the budget, if any, goes back once written, while the
// answer still holds its shared texts.
asio::awaitable<bool> write_reply(const ServerShared& s, const std::shared_ptr<Connection>& conn, Reply& reply,
                                  unsigned version, bool keep_alive, bool head_only, AnswerHold* hold = nullptr) {
    std::uint64_t body_bytes = reply.body.size();
    for (const auto& piece : reply.after) body_bytes += piece->size();
    const std::string head = reply_head(reply, version, keep_alive, body_bytes);
    std::vector<asio::const_buffer> pieces{asio::buffer(head)};
    if (!head_only && !bodiless(reply.status)) {
        pieces.reserve(2 + reply.after.size());
        pieces.push_back(asio::buffer(reply.body));
        for (const auto& piece : reply.after) pieces.push_back(asio::buffer(*piece));
    }
    const WritePace pace{s.options.write_timeout, s.options.min_write_rate, s.options.write_rate_window};
    const bool written = co_await write_pieces_bounded(conn, pieces, pace);
    if (hold) hold->release();
    co_return written;
}

std::optional<Reply> refuse_host(const Request& request, std::uint16_t port) {
    std::size_t count = 0;
    for (const auto& [name, value] : request.headers) count += name == "host";
    auto host = request.header("host");
    if (count == 1 && is_own_host(*host, port)) return std::nullopt;
    return plain_text(403, "The Host header does not name this service.");
}

// A handler that throws has failed inside the service: its request is answered so, and the rest go on.
Reply handler_failed() { return plain_text(500, "The service failed to answer this request."); }

// Runs a handler; memory running out answers 503, any other exception 500 (and closes).
Answer run_handler(const Handler& handler, const Request& request, bool& failed) {
    try {
        return handler(request);
    } catch (const std::bad_alloc&) {
        return service_busy();
    } catch (...) {
        failed = true;
        return handler_failed();
    }
}

// Runs a handler on the workers into `answer`. The connection's coroutine waits on its strand
// without holding a thread and resumes there once the answer is made. The work held on the strand
// until then keeps the serving threads running, so a stop lets the handler finish and its answer
// be written; the handler, the request and the answer live in the waiting coroutine's frame.
asio::awaitable<void> run_on_workers(const ServerShared& s, const Handler& handler, const Request& request,
                                     Answer& answer, bool& failed) {
    auto initiate = [&s, &handler, &request, &answer, &failed](auto done) {
        auto work = asio::make_work_guard(asio::get_associated_executor(done));
        asio::post(s.workers,
                   [&handler, &request, &answer, &failed, done = std::move(done), work = std::move(work)]() mutable {
                       answer = run_handler(handler, request, failed);
                       asio::post(work.get_executor(), std::move(done));
                   });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
}

// Reads more of the peer's bytes into the reader; false when the peer went away or the read was
// ended (its deadline, the stop, the cap on connections).
asio::awaitable<bool> read_more(Connection& conn, RequestReader& reader) {
    std::span<char> room = reader.room();
    if (room.empty()) co_return false;
    auto [ec, n] = co_await conn.socket.async_read_some(asio::buffer(room.data(), room.size()), use_tuple);
    if (ec) co_return false;
    reader.commit(n);
    co_return true;
}

// What a peer may still send after its request was refused on the head: dropped as it comes,
// neither kept nor counted against the budget for bodies. A body of announced length up to
// DROP_WHOLE_MOST is dropped whole and the connection serves the next request; after a longer one
// the connection closes, once DRAIN_MOST bytes at most have been dropped.
constexpr std::uint64_t DROP_WHOLE_MOST = 64 * 1024;
constexpr std::uint64_t DRAIN_MOST = 1024 * 1024;

// One request as it goes through the steps.
struct Incoming {
    std::optional<Request> request;
    unsigned version = 11;
    bool keep_alive = false;
    bool head_only = false;  // HEAD: the answer's head alone
    const Router::Route* route = nullptr;
};

// How a step leaves the request: it goes on to the next step, is refused with an answer (after
// which the connection closes or waits for the next request), or the connection closes at once.
struct Verdict {
    enum class Kind { GoOn, Refuse, Drop };
    Kind kind = Kind::GoOn;
    Reply refusal{};
    bool close = true;
    // Refused on its head, its body not read: what the peer still sends is dropped, the connection
    // kept for the next request when the body was short enough to drop whole.
    bool body_unread = false;

    static Verdict go_on() { return {}; }
    static Verdict drop() { return {Kind::Drop}; }
    static Verdict refuse(Reply reply, bool close = true) { return {Kind::Refuse, std::move(reply), close}; }
    static Verdict refuse_or_drop(const std::optional<Reply>& reply) { return reply ? refuse(*reply) : drop(); }
};

// Reads the next request's head: within the head's time when it is the first or has begun, else
// within the time a kept-alive connection may idle.
asio::awaitable<Verdict> read_head(const ServerShared& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                   RequestReader& reader, bool first) {
    RequestReader::Status status;
    {
        Deadline deadline(conn, first || reader.buffered() ? s.options.head_timeout : s.options.idle_timeout,
                          Deadline::Step::Read);
        while ((status = reader.parse()) == RequestReader::Status::NeedMore) {
            if (!co_await read_more(*conn, reader)) break;
        }
    }
    s.limits.set_idle(id, false);
    if (status == RequestReader::Status::Failed) co_return Verdict::refuse_or_drop(reader.refusal());
    if (status == RequestReader::Status::NeedMore) co_return Verdict::drop();
    co_return Verdict::go_on();
}

// Checks the head before any of its body is read: the target, the Host and the Origin, whether the
// body can be framed, the route, what the route refuses on the head (the service's state, then
// the body's announced length).
Verdict check_head_alone(const ServerShared& s, const RequestReader& reader, Incoming& in) {
    in.version = reader.version();
    in.keep_alive = reader.keep_alive();
    try {
        in.request = reader.request();
    } catch (const std::bad_alloc&) {
        return Verdict::refuse(service_busy());
    }
    if (!in.request) return Verdict::refuse(Reply{400, "", {}, "", {}});
    in.head_only = in.request->method == "HEAD";
    // A body left unread would be taken for the next request: refused, the connection closes.
    const bool close = !in.keep_alive || reader.has_body();
    if (auto refusal = refuse_host(*in.request, s.port)) return Verdict::refuse(std::move(*refusal), close);
    if (auto refusal = refuse_origin(*in.request, s.port)) return Verdict::refuse(std::move(*refusal), close);
    // A body whose end cannot be found: what follows the head is not the next request.
    if (!reader.framed())
        return Verdict::refuse(plain_text(400, "Failed to buffer the request body: bad Transfer-Encoding"));
    auto found = s.router.find(in.request->method, in.request->path);
    if (auto* refusal = std::get_if<Reply>(&found)) return Verdict::refuse(std::move(*refusal), close);
    in.route = std::get<const Router::Route*>(found);
    // A body of announced length short enough is read and dropped after the route's refusal, and
    // the connection goes on; a longer one, or a chunked one, closes it.
    const auto length = reader.content_length();
    const bool dropped_whole = !reader.has_body() || (length && *length <= DROP_WHOLE_MOST);
    const bool close_after_rule = !in.keep_alive || !dropped_whole;
    const HeadRule& rule = in.route->on_head;
    if (rule.refuse) {
        std::optional<Reply> refusal;
        try {
            refusal = rule.refuse(*in.request);
        } catch (const std::bad_alloc&) {
            refusal = service_busy();
        }
        if (refusal) return Verdict::refuse(std::move(*refusal), close_after_rule);
    }
    if (auto refusal = rule.refuse_length(length.value_or(0)))
        return Verdict::refuse(std::move(*refusal), close_after_rule);
    return Verdict::go_on();
}

Verdict check_head(const ServerShared& s, const RequestReader& reader, Incoming& in) {
    Verdict verdict = check_head_alone(s, reader, in);
    verdict.body_unread = verdict.kind == Verdict::Kind::Refuse && reader.has_body();
    return verdict;
}

// Reads the rest of the body: begun within its start time and whole within its time, however
// slowly it trickles in. A body of announced length is admitted whole or not at all: once it has
// begun it takes its whole length from the budget for bodies, or is refused at once; so under more
// bodies than the budget holds, the first ones that fit come whole, rather than every one taking a
// part and none finishing. A length announced alone, the body not begun, takes nothing. A chunked
// body takes the budget as its bytes come.
asio::awaitable<Verdict> take_body(const ServerShared& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                                   RequestReader& reader, const Incoming& in, BodyHold& body_hold) {
    const HeadRule& rule = in.route->on_head;
    reader.start_body(rule.most_body);
    if (!reader.has_body()) co_return Verdict::go_on();
    const std::uint64_t announced = reader.content_length().value_or(0);
    const auto head_at = Clock::now();
    const auto whole_within = s.options.body_timeout;
    bool begun = reader.body_bytes() > 0;
    RequestReader::Status status;
    bool over_budget = false;
    s.limits.set_body_wait(id, true);
    {
        Deadline deadline(conn, begun ? whole_within : std::min(s.options.body_start_timeout, whole_within),
                          Deadline::Step::Read);
        for (;;) {
            status = reader.parse();
            const std::uint64_t got = reader.body_bytes();
            if (!body_hold.grow_to(got > 0 ? std::max(got, announced) : 0)) {
                over_budget = true;
                break;
            }
            if (!begun && reader.body_bytes() > 0) {
                begun = true;
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - head_at);
                deadline.extend(std::max(whole_within - spent, std::chrono::milliseconds(0)));
            }
            if (status != RequestReader::Status::NeedMore) break;
            if (!co_await read_more(*conn, reader)) break;
        }
    }
    s.limits.set_body_wait(id, false);
    if (!over_budget && status == RequestReader::Status::Done) co_return Verdict::go_on();
    // A connection the cap on connections closes is not answered.
    if (conn->evicted) co_return Verdict::drop();
    if (over_budget) co_return Verdict::refuse(service_busy());
    if (status == RequestReader::Status::Failed) {
        // A chunked body past the route's own limit is answered as the route answers a long one.
        const auto& refusal = reader.refusal();
        if (refusal && refusal->status == 413 && rule.too_long && rule.most_body < BODY_LIMIT)
            co_return Verdict::refuse(*rule.too_long);
        co_return Verdict::refuse_or_drop(refusal);
    }
    co_return Verdict::drop();
}

// Room for the answer's own text and its shared texts.
bool take_answer_room(AnswerHold& hold, const Reply& reply) {
    std::vector<KeptAlive> texts;
    texts.reserve(reply.after.size());
    for (const auto& text : reply.after) texts.push_back({text, text ? text->size() : 0});
    return hold.take(reply.body.size(), texts);
}

// Runs the handler and writes its answer, or serves its event stream to the end. Whether the
// connection waits for another request.
asio::awaitable<bool> answer(const ServerShared& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                             RequestReader& reader, Incoming& in, BodyHold& body_hold) {
    in.request->body = reader.take_body();
    // The answer's part of the budget for answers: what its handler asks room for before it
    // builds, then the answer's own bytes and its shared texts, all until it is written.
    AnswerHold answer_hold(s.limits);
    in.request->answer_room = &answer_hold;
    const Handler& handler = in.route->handler;
    Answer answer;
    bool failed = false;
    if (in.route->runs == Runs::Worker) {
        co_await run_on_workers(s, handler, *in.request, answer, failed);
    } else {
        answer = run_handler(handler, *in.request, failed);
    }
    if (failed) in.keep_alive = false;
    // The body has served its purpose: its memory and its part of the budget go back.
    in.request.reset();
    body_hold.release();
    const StreamSettings settings{s.options.keep_alive, s.options.write_timeout, s.stopping};
    if (auto* stream = std::get_if<EventStream>(&answer)) {
        answer_hold.release();
        if (in.head_only) {
            stream->receiver.reset();
            if (in.keep_alive) s.limits.set_idle(id, true);
            co_return co_await write_stream_head(settings, conn, in.version, in.keep_alive) && in.keep_alive;
        }
        if (s.limits.take_stream()) {
            StreamHold stream_hold(s.limits);
            co_await serve_events(settings, conn, *stream->receiver, in.version);
            co_return false;
        }
        answer = service_busy();
    }
    Reply& reply = std::get<Reply>(answer);
    if (!take_answer_room(answer_hold, reply)) {
        answer_hold.release();
        reply = service_busy();
    }
    // Idle from its answer on, as from its accept on: the cap on connections closes the one
    // idle the longest, after the answer it is writing.
    if (in.keep_alive) s.limits.set_idle(id, true);
    const bool written = co_await write_reply(s, conn, reply, in.version, in.keep_alive, in.head_only, &answer_hold);
    co_return written&& in.keep_alive;
}

// After the answer to a request refused on its head, its body of announced length up to
// DROP_WHOLE_MOST: the body is read and dropped, within the body's time, so that the connection
// serves the next request. False when it did not come whole.
asio::awaitable<bool> drop_body(const ServerShared& s, const std::shared_ptr<Connection>& conn,
                                RequestReader& reader) {
    std::uint64_t left = reader.content_length().value_or(0);
    left -= reader.drop_buffered(left);
    Deadline deadline(conn, s.options.body_timeout, Deadline::Step::Read);
    std::array<char, 4096> dropped;
    while (left > 0) {
        if (conn->evicted || s.stopping) co_return false;
        const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(left, dropped.size()));
        auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(dropped.data(), most), use_tuple);
        if (ec) co_return false;
        left -= n;
    }
    co_return true;
}

// After the answer to a request refused on its head, its body unread and too long to drop whole:
// the answer is out and the sending side shut, then what the peer still sends is read and dropped
// until it closes, up to DRAIN_MOST bytes and within the body's start time. Closing on bytes left
// unread would reset the connection, and a client that is still sending may lose the answer with it.
asio::awaitable<void> drain(const ServerShared& s, const std::shared_ptr<Connection>& conn, std::uint64_t id) {
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    // The cap on connections may close it first, as one that waits for a body.
    s.limits.set_body_wait(id, true);
    {
        Deadline deadline(conn, s.options.body_start_timeout, Deadline::Step::Read);
        std::array<char, 4096> dropped;
        for (std::size_t got = 0; got < DRAIN_MOST && !conn->evicted && !s.stopping;) {
            auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(dropped), use_tuple);
            if (ec) break;
            got += n;
        }
    }
    s.limits.set_body_wait(id, false);
}

// Writes a refusal; whether the connection waits for another request.
asio::awaitable<bool> refuse(const ServerShared& s, const std::shared_ptr<Connection>& conn, std::uint64_t id,
                             RequestReader& reader, Incoming& in, Verdict& verdict) {
    if (!verdict.close) s.limits.set_idle(id, true);
    const bool written = co_await write_reply(s, conn, verdict.refusal, in.version, !verdict.close, in.head_only);
    if (!written) co_return false;
    if (verdict.body_unread) {
        if (!verdict.close) co_return co_await drop_body(s, conn, reader);
        co_await drain(s, conn, id);
    }
    co_return !verdict.close;
}

asio::awaitable<void> serve_connection(const ServerShared& s, std::shared_ptr<Connection> conn, std::uint64_t id) {
    RequestReader reader;
    for (bool first = true;; first = false) {
        if (s.stopping || conn->evicted) co_return;
        Incoming in;
        BodyHold body_hold(s.limits);
        Verdict verdict = co_await read_head(s, conn, id, reader, first);
        if (verdict.kind == Verdict::Kind::GoOn) verdict = check_head(s, reader, in);
        if (verdict.kind == Verdict::Kind::GoOn) verdict = co_await take_body(s, conn, id, reader, in, body_hold);
        bool next = false;
        switch (verdict.kind) {
            case Verdict::Kind::Drop: co_return;
            case Verdict::Kind::Refuse: next = co_await refuse(s, conn, id, reader, in, verdict); break;
            case Verdict::Kind::GoOn: next = co_await answer(s, conn, id, reader, in, body_hold); break;
        }
        if (!next) co_return;
        reader.next();
    }
}

}  // namespace

asio::awaitable<void> exchange_loop(const ServerShared& s, std::shared_ptr<Connection> conn, std::uint64_t id) {
    // Whatever ends this connection's coroutine by an exception (memory, a parser's or an answer's
    // fault) closes this connection alone; the rest go on.
    try {
        co_await serve_connection(s, conn, id);
    } catch (...) {
    }
    error_code ignored;
    conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn->socket.close(ignored);
    end_deadlines(*conn);
    s.limits.remove(id);
    s.closed();
}

}  // namespace movra::http
