/*
 * Feeds a connection's bytes through Beast's request parser in two phases. The caller fills
 * room(), calls commit() and then parse(). parse() stops once the head is whole so the server can
 * check it; start_body() then sets the body's limit, and parse() runs to Done. Every error,
 * whether returned or thrown, becomes a stored refusal and a Failed status that sticks until
 * next(). next() gives a fresh parser but keeps the buffer, so the bytes of a following request
 * carry over.
 */
#include "http/request_reader.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/url/parse.hpp>

#include "http/extract.hpp"

namespace movra::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

// fail(ec) compares against this code to answer a failed body allocation with 503 rather than 400.
error_code out_of_memory() { return boost::system::errc::make_error_code(boost::system::errc::not_enough_memory); }

// A request's body in a string that grows as its bytes come, never ahead of them: a length the head
// announces takes no memory until the bytes are there. Running out of memory is an error of the
// read, not an exception.
struct RequestBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        // Ignores the announced length, so a large Content-Length reserves nothing. The string
        // grows only as put() appends bytes.
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            ec = {};
            std::size_t taken = 0;
            // If an append throws bad_alloc, `taken` counts only the buffers appended whole before
            // it. The error then ends the parse.
            try {
                for (auto buffer : beast::buffers_range_ref(buffers)) {
                    body_.append(static_cast<const char*>(buffer.data()), buffer.size());
                    taken += buffer.size();
                }
            } catch (const std::bad_alloc&) {
                ec = out_of_memory();
            }
            return taken;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

using Parser = bhttp::request_parser<RequestBody>;

// Head-phase refusals use this: a status with no content type and no body.
Reply empty_reply(unsigned status) { return Reply{status, "", {}, "", {}}; }
Reply too_large() { return plain_text(413, std::string(BODY_TOO_LARGE)); }
Reply unreadable_body(std::string_view cause) {
    return plain_text(400, "Failed to buffer the request body: " + std::string(cause));
}

}  // namespace

struct RequestReader::Impl {
    // Counts the bytes of the chunks' extensions, which the body's limit covers.
    struct ChunkHeader {
        Impl* self;
        // Extensions add up across every chunk of the body. A single chunk's extensions over
        // CHUNK_LINE_LIMIT, or body plus all extensions over BODY_LIMIT, sets body_limit, which
        // fail(ec) turns into 413.
        void operator()(std::uint64_t, beast::string_view extensions, error_code& ec) {
            self->extensions += extensions.size();
            ec = {};
            if (extensions.size() > CHUNK_LINE_LIMIT ||
                self->parser->get().body().size() + self->extensions > BODY_LIMIT)
                ec = bhttp::error::body_limit;
        }
    };

    // HEAD_LIMIT is the buffer's maximum size. Once it holds that many unread bytes, read_size
    // gives 0 and room() is empty.
    beast::flat_buffer buffer{HEAD_LIMIT};
    std::optional<Parser> parser;
    // Holds this Impl's address. reset() hands it to each new parser.
    ChunkHeader on_chunk_header{this};
    // Set by start_body(). It decides whether an error is answered as a head or a body refusal,
    // and whether consumed bytes count toward body_bytes.
    bool body_phase = false;
    std::uint64_t body_bytes = 0;
    std::uint64_t extensions = 0;
    // The number of fields when the body started. Fields past this index are trailers.
    std::size_t head_fields = 0;
    std::optional<Reply> refusal;
    // Makes every later parse() return Failed until next() calls reset().
    bool failed = false;

    Impl() { reset(); }

    void reset() {
        // A new parser per request. The buffer is not touched, so bytes already read for the next
        // request stay.
        parser.emplace();
        parser->header_limit(HEAD_LIMIT);
        parser->body_limit(boost::none);  // set when the body is started
        parser->on_chunk_header(on_chunk_header);
        body_phase = false;
        body_bytes = 0;
        extensions = 0;
        head_fields = 0;
        refusal.reset();
        failed = false;
    }

    Status fail(std::optional<Reply> answer) {
        failed = true;
        refusal = std::move(answer);
        return Status::Failed;
    }

    Status fail(const error_code& ec) {
        // Head errors give an empty 431 for an oversized head and an empty 400 otherwise. Body
        // errors give 413 for the limit, 503 for memory, and 400 with the error's message for
        // anything else.
        if (!body_phase) return fail(empty_reply(ec == bhttp::error::header_limit ? 431 : 400));
        if (ec == bhttp::error::body_limit) return fail(too_large());
        if (ec == out_of_memory()) return fail(service_busy());
        return fail(unreadable_body(ec.message()));
    }

    // The trailers, which the body's limit covers too, are the fields after the head's.
    std::uint64_t trailer_bytes() const {
        std::uint64_t bytes = 0;
        std::size_t i = 0;
        for (const auto& field : parser->get()) {
            // For example, 5 head fields and 7 fields at the end mean the names and values of the
            // last 2 are counted.
            if (i++ >= head_fields) bytes += field.name_string().size() + field.value().size();
        }
        return bytes;
    }

    Status parse() {
        for (;;) {
            // Before start_body() this keeps returning Head without consuming more, however often
            // parse() is called.
            if (!body_phase && parser->is_header_done()) return Status::Head;
            if (body_phase && parser->is_done()) {
                const std::uint64_t trailers = trailer_bytes();
                // Trailers are measured once the parser has them all. For example, a body 10 bytes
                // under BODY_LIMIT with 20 bytes of extensions gives 413, even though the parser's
                // own limit was never hit.
                if (trailers > CHUNK_LINE_LIMIT || parser->get().body().size() + extensions + trailers > BODY_LIMIT)
                    return fail(too_large());
                return Status::Done;
            }
            if (buffer.size() == 0) return Status::NeedMore;
            error_code ec;
            const std::size_t used = parser->put(buffer.data(), ec);
            buffer.consume(used);
            // Counts every byte the parser consumed in the body phase, including chunk size lines
            // and trailers, not only body data.
            if (body_phase) body_bytes += used;
            if (ec == bhttp::error::need_more) {
                // What waits for its end is a head, a chunk's line or the trailers: each bounded.
                if (!body_phase && buffer.size() >= HEAD_LIMIT) return fail(empty_reply(431));
                // In the body phase, unconsumed bytes are a line still waiting for its end. At 16
                // KiB that gives 413.
                if (body_phase && buffer.size() >= CHUNK_LINE_LIMIT) return fail(too_large());
                return Status::NeedMore;
            }
            if (ec) return fail(ec);
        }
    }
};

RequestReader::RequestReader() : impl_(std::make_unique<Impl>()) {}
RequestReader::~RequestReader() = default;

std::span<char> RequestReader::room() {
    // Asks for up to 64 KiB, capped by what the buffer's maximum size still allows. It is 0 when
    // the buffer is full.
    const std::size_t size = beast::read_size(impl_->buffer, 65536);
    if (size == 0) return {};
    auto buffer = impl_->buffer.prepare(size);
    return {static_cast<char*>(buffer.data()), buffer.size()};
}

void RequestReader::commit(std::size_t n) { impl_->buffer.commit(n); }

bool RequestReader::buffered() const { return impl_->buffer.size() > 0; }

RequestReader::Status RequestReader::parse() {
    Impl& d = *impl_;
    if (d.failed) return Status::Failed;
    // Whatever the parser throws (memory, a field past its size) ends this request, not the program.
    try {
        return d.parse();
    } catch (const std::bad_alloc&) {
        return d.fail(service_busy());
    } catch (const std::length_error&) {
        // length_error comes from a string growing past its maximum. It maps to 413 in the body
        // phase and 431 in the head.
        return d.fail(d.body_phase ? too_large() : empty_reply(431));
    } catch (const std::exception& error) {
        return d.fail(d.body_phase ? unreadable_body(error.what()) : empty_reply(400));
    } catch (...) {
        return d.fail(d.body_phase ? unreadable_body("unknown error") : empty_reply(400));
    }
}

unsigned RequestReader::version() const { return impl_->parser->get().version(); }

bool RequestReader::keep_alive() const { return impl_->parser->get().keep_alive(); }

bool RequestReader::framed() const {
    const auto& head = impl_->parser->get();
    // With no Transfer-Encoding, the framing is Content-Length or no body. Otherwise only a
    // chunked encoding counts, so "Transfer-Encoding: gzip" gives false.
    return head.count(bhttp::field::transfer_encoding) == 0 || impl_->parser->chunked();
}

// A head with neither a length nor chunked encoding leaves the parser already done, so this is
// false right after Head.
bool RequestReader::has_body() const { return !impl_->parser->is_done(); }

std::optional<std::uint64_t> RequestReader::content_length() const {
    auto length = impl_->parser->content_length();
    if (!length) return std::nullopt;
    return *length;
}

std::optional<Request> RequestReader::request() const {
    const auto& head = impl_->parser->get();
    // Accepts only a path with an optional query. Absolute-form targets and "*" give none.
    auto target = boost::urls::parse_origin_form(head.target());
    if (!target) return std::nullopt;
    Request request;
    request.method = std::string(head.method_string());
    request.path = std::string(target->encoded_path());
    // encoding_opts(true) decodes "+" as a blank. Keys and values are percent-decoded and keep the
    // order they were sent in.
    for (auto param : target->params(boost::urls::encoding_opts(true))) {
        request.query.emplace_back(std::move(param.key), std::move(param.value));
    }
    request.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& field : head) {
        std::string name(field.name_string());
        for (char& c : name) {
            // Only A to Z are lowered. Other bytes, including non-ASCII ones, are kept as sent.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    return request;
}

void RequestReader::start_body(std::uint64_t most) {
    Impl& d = *impl_;
    // A second call changes nothing, so the limit and head_fields set by the first call stay.
    if (d.body_phase) return;
    d.body_phase = true;
    d.head_fields = static_cast<std::size_t>(std::distance(d.parser->get().begin(), d.parser->get().end()));
    // For example, with most = 1024, a Content-Length of 2048 makes the parser report body_limit,
    // which fail(ec) turns into 413.
    d.parser->body_limit(std::min<std::uint64_t>(most, BODY_LIMIT));
    // In eager mode one put() goes on through chunk headers and data instead of stopping after
    // each element.
    d.parser->eager(true);
}

std::uint64_t RequestReader::body_bytes() const { return impl_->body_bytes; }

// Moves the body out, leaving the parser's string moved-from. Take it once, after Done.
std::string RequestReader::take_body() { return std::move(impl_->parser->get().body()); }

const std::optional<Reply>& RequestReader::refusal() const { return impl_->refusal; }

std::size_t RequestReader::drop_buffered(std::uint64_t most) {
    // These bytes never reach the parser. The count returned lets the caller track how much of an
    // announced body is still to drop.
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(most, impl_->buffer.size()));
    impl_->buffer.consume(dropped);
    return dropped;
}

// Only the parser and counters are reset. Bytes already buffered are kept as the start of the next
// request.
void RequestReader::next() { impl_->reset(); }

}  // namespace movra::http
