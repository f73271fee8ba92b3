/*
 * Builds the Reply values that handlers return and looks up request headers. Each builder fills a
 * Reply with a status, content type, extra headers and body, and leaves the shared `after` texts
 * empty. JSON replies go through json::to_text. Failures become 400 or 503 with an {"error": ...}
 * object. append_event_frame writes one server-sent event into a caller's buffer, and event_stream
 * wraps a new channel subscription for the server to drain.
 */
#include "text/ascii.hpp"
#include "http/message.hpp"

#include "json/write.hpp"
#include "text/unicode.hpp"

namespace movra::http {

// Scans in the order the headers were sent, so the first of a repeated header wins. Only ASCII
// letters are compared without regard to case.
std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::ascii_equal_ignore_case(key, name)) return value;
    }
    return std::nullopt;
}

std::string Reply::text() const {
    std::string out = body;
    // Copies each shared piece after `body`, in order, so the result owns all its bytes. With an
    // empty `after`, it is a plain copy of `body`.
    for (const auto& piece : after) out += *piece;
    return out;
}

Reply reply_json(const json::Value& value) { return reply_json_text(json::to_text(value)); }

Reply reply_json_text(std::string text) { return Reply{200, "application/json", {}, std::move(text), {}}; }

Reply reply_json(const std::expected<json::Value, std::string>& result) {
    if (result) return reply_json(*result);
    // The message becomes the value of the "error" key. The reply is built as a 200 and then set
    // to 400.
    Reply reply = reply_json(json::Value(json::object({{"error", result.error()}})));
    reply.status = 400;
    return reply;
}

Reply service_busy() {
    Reply reply = reply_json(json::Value(json::object({{"error", std::string(SERVICE_BUSY)}})));
    reply.status = 503;
    return reply;
}

Reply plain_text(unsigned status, std::string text) {
    return Reply{status, "text/plain; charset=utf-8", {}, std::move(text), {}};
}

Reply page_text(std::string_view content_type, std::string body) {
    return Reply{200,
                 std::string(content_type),
                 {{"cache-control", "no-store"},
                  {"x-frame-options", "DENY"},
                  {"content-security-policy", std::string(PAGE_POLICY)}},
                 std::move(body),
                 {}};
}

Reply attachment(std::string_view file_name, std::string_view content_type, std::string body) {
    // The name may come from a request: quotes and backslashes are escaped and control bytes
    // left out, so that it cannot end the parameter or the header line.
    std::string disposition = "attachment; filename=\"";
    for (char c : file_name) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL are dropped, not escaped. Bytes 0x80 and above pass unchanged,
        // so a UTF-8 name keeps its bytes. For example, a"b\c becomes filename="a\"b\\c".
        if (byte < 0x20 || byte == 0x7f) continue;
        if (c == '"' || c == '\\') disposition += '\\';
        disposition += c;
    }
    disposition += '"';
    return Reply{200, std::string(content_type), {{"content-disposition", std::move(disposition)}}, std::move(body), {}};
}

void append_event_frame(std::string& out, std::string_view text) {
    out += "data: ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out += c;
        // The break byte is kept and a new prefix follows it: "a\nb" gives "data: a\ndata: b\n\n".
        // A CR LF pair is two breaks, each followed by a prefix.
        if (c == '\n' || c == '\r') out += "data: ";
    }
    out += "\n\n";
}

EventStream event_stream(EventChannel& channel) { return EventStream{channel.subscribe()}; }

}  // namespace movra::http
