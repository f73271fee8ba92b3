#pragma once
// Turning request bodies and queries into records before a handler runs. A body or query that
// does not fit is refused here, in plain text, and the handler never sees it.

#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "json/decode.hpp"
#include "json/error.hpp"
#include "http/message.hpp"

namespace movra::http {

// How a body that does not fit is refused, in plain text.
struct BodyRefusal {
    unsigned status = 0;
    std::string text;
};

inline constexpr std::string_view NOT_JSON_CONTENT_TYPE = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view BODY_TOO_LARGE = "Failed to buffer the request body: length limit exceeded";

// Broken JSON text: 400 "Failed to parse the request body as JSON: ..."; JSON of the wrong shape:
// 422 "Failed to deserialize the JSON body into the target type: ...".
BodyRefusal body_refusal(const json::Error& error);

using Handler = std::function<Answer(const Request&)>;

// application/json, or an application type with a "+json" suffix; parameters allowed.
bool is_json_content_type(std::string_view content_type);

// Whether a Host header names this service: 127.0.0.1, localhost or [::1] with the bound port.
// Anything else is refused, so that a page whose name was rebound to the loopback address
// cannot drive the API.
bool is_own_host(std::string_view host, std::uint16_t port);

// Whether an Origin header names this service: "http://" and a host that is_own_host accepts.
// Any other origin, "null" included, is another page's.
bool is_own_origin(std::string_view origin, std::uint16_t port);

inline constexpr std::string_view OTHER_PAGE_REFUSED = "Requests from other pages are refused.";

// 403 {"error": OTHER_PAGE_REFUSED} for a request that names an origin other than this
// service's (or more than one): a page elsewhere must not drive the service, whatever it sends.
// Requests without an Origin (the page's own GETs, the window, a command line) pass.
std::optional<Reply> refuse_origin(const Request& request, std::uint16_t port);

// 415 when the request is not marked as JSON.
std::optional<Reply> refuse_content_type(const Request& request);
// 400 for text that is not JSON (syntax, or the text ended early), 422 for JSON of another shape.
Reply refuse_body(const json::Error& error);
// 400 for a query that does not fit its record.
Reply refuse_query(const json::Error& error);
// The query pairs as one JSON object of texts, repeated names kept (so they are refused).
json::Value query_object(const Pairs& query);

template <typename T>
std::expected<T, Reply> json_body(const Request& request, const json::Read<T>& read) {
    if (auto refusal = refuse_content_type(request)) return std::unexpected(std::move(*refusal));
    auto record = json::decode(request.body, read);
    if (!record) return std::unexpected(refuse_body(record.error()));
    return std::move(*record);
}

// As json_body, but a request without a content type has no body and reads as {}.
template <typename T>
std::expected<T, Reply> optional_json_body(const Request& request, const json::Read<T>& read) {
    if (!request.header("content-type")) {
        auto record = json::decode(std::string_view("{}"), read);
        if (!record) return std::unexpected(refuse_body(record.error()));
        return std::move(*record);
    }
    return json_body(request, read);
}

// 400 when a decoded query name or value is not UTF-8.
std::optional<Reply> refuse_query_bytes(const Pairs& query);

template <typename T>
std::expected<T, Reply> query_record(const Request& request, const json::Read<T>& read) {
    if (auto refusal = refuse_query_bytes(request.query)) return std::unexpected(std::move(*refusal));
    T out{};
    if (auto r = read(json::Decoder(), query_object(request.query), out); !r)
        return std::unexpected(refuse_query(r.error()));
    return out;
}

}  // namespace movra::http
