/*
 * Checks that run before a handler: whether a request comes from this service's own page, whether
 * its body is marked as JSON, and which plain-text refusal answers a body or query that fails to
 * decode. Each refuse_ function returns a Reply to send in place of the handler's, or nothing when
 * the request passes; query pairs are checked for UTF-8 and then turned into one JSON object for a
 * record reader.
 */
#include "http/extract.hpp"

#include <string>

#include <fmt/format.h>
#include <utility>

#include "text/ascii.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace movra::http {

namespace {

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

BodyRefusal body_refusal(const json::Error& error) {
    if (error.is_syntax()) return {400, fmt::format("Failed to parse the request body as JSON: {}", error.text())};
    return {422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error.text())};
}

bool is_json_content_type(std::string_view content_type) {
    // The media type is everything before the first ';', so "Application/Problem+JSON;
    // charset=utf-8" gives type "Application" and subtype "Problem+JSON", which the suffix test
    // accepts; a value with no '/' is refused.
    std::string_view media = trim_blanks(content_type.substr(0, content_type.find(';')));
    auto slash = media.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view type = media.substr(0, slash);
    std::string_view subtype = media.substr(slash + 1);
    if (!text::ascii_equal_ignore_case(type, "application")) return false;
    if (text::ascii_equal_ignore_case(subtype, "json")) return true;
    // The size check needs at least one character before "+json", so "application/+json" is
    // refused.
    return subtype.size() > 5 && text::ascii_equal_ignore_case(subtype.substr(subtype.size() - 5), "+json");
}

bool is_own_host(std::string_view host, std::uint16_t port) {
    // The port's digits, then its colon: building ":" + digits trips GCC 12's -O3 -Wrestrict false
    // positive in basic_string's insert.
    const std::string digits = std::to_string(port);
    // The host must carry the bound port: for port 8080, "localhost:8080" passes, while
    // "localhost" and "localhost:80" fail here; the size check leaves at least one character
    // besides the colon.
    if (host.size() <= digits.size() + 1 || !host.ends_with(digits)) return false;
    std::string_view name = host.substr(0, host.size() - digits.size());
    if (!name.ends_with(':')) return false;
    name.remove_suffix(1);
    return name == "127.0.0.1" || name == "[::1]" || text::ascii_equal_ignore_case(name, "localhost");
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !text::ascii_equal_ignore_case(origin.substr(0, scheme.size()), scheme))
        return false;
    return is_own_host(origin.substr(scheme.size()), port);
}

std::optional<Reply> refuse_origin(const Request& request, std::uint16_t port) {
    std::size_t count = 0;
    bool own = true;
    // Every header named exactly "origin" is counted, and one foreign value among them is enough
    // to refuse.
    for (const auto& [name, value] : request.headers) {
        if (name != "origin") continue;
        ++count;
        own = own && is_own_origin(value, port);
    }
    // Passes with no Origin at all or exactly one own Origin; two copies of the own origin still
    // get the 403.
    if (count == 0 || (count == 1 && own)) return std::nullopt;
    Reply reply = reply_json(json::Value(json::object({{"error", std::string(OTHER_PAGE_REFUSED)}})));
    reply.status = 403;
    return reply;
}

std::optional<Reply> refuse_content_type(const Request& request) {
    auto content_type = request.header("content-type");
    if (content_type && is_json_content_type(*content_type)) return std::nullopt;
    return plain_text(415, std::string(NOT_JSON_CONTENT_TYPE));
}

Reply refuse_body(const json::Error& error) {
    BodyRefusal refusal = body_refusal(error);
    return plain_text(refusal.status, std::move(refusal.text));
}

Reply refuse_query(const json::Error& error) {
    return plain_text(400, "Failed to deserialize query string: " + error.text());
}

std::optional<Reply> refuse_query_bytes(const Pairs& query) {
    for (const auto& [name, value] : query) {
        // The first pair whose name or value is not UTF-8 refuses the whole query.
        if (!text::valid_utf8(name) || !text::valid_utf8(value))
            return refuse_query(json::Error::data("invalid UTF-8 in the query"));
    }
    return std::nullopt;
}

json::Value query_object(const Pairs& query) {
    // Insertion order keeps repeated names as separate members, so the record reader sees the
    // repeats.
    json::Object object(json::Object::Order::Insertion);
    for (const auto& [name, value] : query) object.push(json::Member{name, json::Value(value)});
    return json::Value(std::move(object));
}

}  // namespace movra::http
