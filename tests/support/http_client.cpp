/*
 * Implements the blocking test clients on Boost.Asio and Beast. Each socket operation is started
 * asynchronously, and then a private io_context runs for at most the deadline, so every call
 * either finishes or reports timed_out. HttpClient turns an HttpRequest into a Beast request,
 * writes it and parses one response into an HttpResponse with lower-cased header names; one shared
 * read buffer carries bytes past a response over to the next read. EventClient sends GET
 * /api/events in its constructor and reads only the head. Later reads push body chunks through a
 * callback into a pending string, from which next_frame cuts blank-line-ended frames.
 */
#include "support/http_client.hpp"

#include <array>
#include <functional>

#include <boost/asio/connect.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace movra::test {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Lower-cases ASCII letters only; every other byte passes through unchanged, so "Content-Length"
// becomes "content-length".
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Keeps the headers in arrival order and keeps repeats as separate entries, so
// HttpResponse::header sees the first one.
template <typename Fields>
void copy_head(const bhttp::response_header<Fields>& from, HttpResponse& to) {
    to.status = from.result_int();
    to.reason = std::string(from.reason());
    for (const auto& field : from) to.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
}

// One blocking connection whose every operation ends by the deadline.
struct Connection {
    asio::io_context ioc;
    tcp::socket socket{ioc};
    beast::flat_buffer buffer;
    std::chrono::milliseconds deadline;

    // The connect also goes through run and so is bounded by the deadline; a refusal throws its
    // own code, and a timeout throws timed_out.
    Connection(std::uint16_t port, std::chrono::milliseconds d) : deadline(d) {
        auto ec = run([&](auto done) {
            socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                 [done](error_code e) { done(e, 0); });
        });
        if (ec) throw boost::system::system_error(ec);
    }

    // Starts an operation with a completion (ec, n) and runs it until it ends or the deadline
    // passes (then it is cancelled and reported as timed out).
    template <typename Start>
    error_code run(Start start) {
        error_code result;
        bool done = false;
        // The handler holds references to these locals, so it must have run or been drained before
        // this function returns.
        start([&](error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        // A previous run_for that ran out of work leaves the context stopped; without restart,
        // run_for would return at once.
        ioc.restart();
        ioc.run_for(deadline);
        if (!done) {
            error_code ignored;
            // Cancelling makes the pending handler complete with operation_aborted, and run()
            // drains it so it cannot later write to the dead locals.
            socket.cancel(ignored);
            ioc.restart();
            ioc.run();
            return asio::error::timed_out;
        }
        return result;
    }
};

}  // namespace

// The comparison is exact, so the caller must pass the name in lower case, as the keys were
// lowered when copied.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "";
}

struct HttpClient::Impl : Connection {
    using Connection::Connection;
};

HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds deadline)
    : impl_(std::make_unique<Impl>(port, deadline)), port_(port) {}

HttpClient::~HttpClient() = default;

std::optional<HttpResponse> HttpClient::send(const HttpRequest& request) {
    bhttp::request<bhttp::string_body> req;
    req.method_string(request.method);
    req.target(request.target);
    req.version(11);
    req.set(bhttp::field::host, request.host.value_or("127.0.0.1:" + std::to_string(port_)));
    bool has_length = false;
    for (const auto& [name, value] : request.headers) {
        req.insert(name, value);
        // The check ignores case, so "content-length" and "Content-Length" both count as a given
        // length.
        has_length = has_length || lower(name) == "content-length";
    }
    req.body() = request.body;
    // A length the caller gave is sent as given, whatever the body's size. Otherwise a body or any
    // POST gets a computed length, so an empty POST carries "Content-Length: 0" while an empty GET
    // carries none.
    if (!has_length && (!request.body.empty() || request.method == "POST")) req.prepare_payload();
    auto ec = impl_->run([&](auto done) { bhttp::async_write(impl_->socket, req, done); });
    // A failed or timed-out write returns none without trying to read.
    if (ec) return std::nullopt;
    return read_response(request.method == "HEAD");
}

std::optional<HttpResponse> HttpClient::get(std::string_view target) {
    return send(HttpRequest{"GET", std::string(target), {}, "", std::nullopt});
}

std::optional<HttpResponse> HttpClient::post_json(std::string_view target, std::string_view body) {
    return send(HttpRequest{"POST", std::string(target), {{"Content-Type", "application/json"}}, std::string(body), std::nullopt});
}

void HttpClient::write_raw(std::string_view bytes) {
    impl_->run([&](auto done) { asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), done); });
}

std::optional<HttpResponse> HttpClient::read_response(bool head_only) {
    bhttp::response_parser<bhttp::string_body> parser;
    // With no body limit, any size is read; skip makes the parser stop after the head, so a HEAD
    // answer's Content-Length is not awaited.
    parser.body_limit(boost::none);
    parser.skip(head_only);
    auto ec = impl_->run([&](auto done) { bhttp::async_read(impl_->socket, impl_->buffer, parser, done); });
    if (ec) return std::nullopt;
    HttpResponse response;
    copy_head(parser.get().base(), response);
    response.body = std::move(parser.get().body());
    return response;
}

// The bytes read are thrown away, and any error but timed_out, including end of stream, counts as
// closed. Each read gets a fresh deadline, so a server that keeps sending keeps this looping past
// a single deadline.
bool HttpClient::wait_closed() {
    std::array<char, 4096> scratch{};
    for (;;) {
        std::size_t got = 0;
        auto ec = impl_->run([&](auto done) {
            impl_->socket.async_read_some(asio::buffer(scratch), [&got, done](error_code e, std::size_t n) {
                got = n;
                done(e, n);
            });
        });
        if (ec == asio::error::timed_out) return false;
        if (ec) return true;
    }
}

void HttpClient::close() {
    error_code ignored;
    impl_->socket.close(ignored);
}

struct EventClient::Impl : Connection {
    using Connection::Connection;
    // The parser lives across next_frame and ended calls because one response body spans them all.
    bhttp::response_parser<bhttp::string_body> parser;
    // Body bytes received but not yet handed out as frames.
    std::string pending;
    // Set by any failed or timed-out step; from then on next_frame and ended answer without
    // touching the socket.
    bool failed = false;
    // The parser keeps a reference to its chunk callback: it lives here.
    std::function<std::size_t(std::uint64_t, std::string_view, error_code&)> on_chunk =
        [this](std::uint64_t, std::string_view data, error_code&) {
            pending += data;
            // Returning the full size tells the parser that the whole chunk was consumed.
            return data.size();
        };
};

// Only the connect can throw here; a failed write or head read just sets failed, and head_ then
// stays default with status 0.
EventClient::EventClient(std::uint16_t port, std::chrono::milliseconds deadline)
    : impl_(std::make_unique<Impl>(port, deadline)) {
    Impl& c = *impl_;
    bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/api/events", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    if (c.run([&](auto done) { bhttp::async_write(c.socket, req, done); })) {
        c.failed = true;
        return;
    }
    c.parser.body_limit(boost::none);
    c.parser.on_chunk_body(c.on_chunk);
    // Only the head is read here; body chunks arrive later through async_read_some and on_chunk.
    if (c.run([&](auto done) { bhttp::async_read_header(c.socket, c.buffer, c.parser, done); })) {
        c.failed = true;
        return;
    }
    copy_head(c.parser.get().base(), head_);
}

EventClient::~EventClient() = default;

std::optional<std::string> EventClient::next_frame() {
    Impl& c = *impl_;
    for (;;) {
        // For example, with pending "data: x\n\n:\n\n" this returns "data: x\n\n" and leaves
        // ":\n\n" for the next call.
        if (auto end = c.pending.find("\n\n"); end != std::string::npos) {
            std::string frame = c.pending.substr(0, end + 2);
            c.pending.erase(0, end + 2);
            return frame;
        }
        // Frames already buffered are still returned after the stream ends or fails, because the
        // search above comes first.
        if (c.failed || c.parser.is_done()) return std::nullopt;
        // A timeout here also sets failed, so a stream that resumes later is no longer read.
        if (c.run([&](auto done) { bhttp::async_read_some(c.socket, c.buffer, c.parser, done); })) {
            c.failed = true;
            return std::nullopt;
        }
    }
}

// Body data read here still goes into pending through on_chunk, so frames are not lost. A timeout
// returns false and leaves failed clear; other errors set failed and count as ended.
bool EventClient::ended() {
    Impl& c = *impl_;
    while (!c.failed && !c.parser.is_done()) {
        auto ec = c.run([&](auto done) { bhttp::async_read_some(c.socket, c.buffer, c.parser, done); });
        if (ec == asio::error::timed_out) return false;
        if (ec) c.failed = true;
    }
    return true;
}

void EventClient::close() {
    error_code ignored;
    impl_->socket.close(ignored);
}

}  // namespace movra::test
