#pragma once
// Handlers made of a record reader and a function, and a request routed on the caller's thread:
// the HTTP layer's suites and benchmarks build their sample routes with these.
//
//     router.add("POST", "/api/note", json_route(reader, [](TextReq req) { return Answer(...); }));

#include <utility>
#include <variant>

#include "http/extract.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace movra::http {

// A handler that runs f on what extract(request) gives, or answers extract's refusal.
template <typename Extract, typename F>
Handler extracting_route(Extract extract, F f) {
    return [extract = std::move(extract), f = std::move(f)](const Request& request) -> Answer {
        auto record = extract(request);
        if (!record) return std::move(record.error());
        return f(std::move(*record));
    };
}

// A handler of a JSON body record: f(T) -> Answer.
template <typename T, typename F>
Handler json_route(json::Read<T> read, F f) {
    return extracting_route([read = std::move(read)](const Request& r) { return json_body(r, read); }, std::move(f));
}

// A handler whose JSON body may be left out altogether: f(T) -> Answer.
template <typename T, typename F>
Handler optional_json_route(json::Read<T> read, F f) {
    return extracting_route([read = std::move(read)](const Request& r) { return optional_json_body(r, read); },
                            std::move(f));
}

// A handler of a query record: f(T) -> Answer.
template <typename T, typename F>
Handler query_route(json::Read<T> read, F f) {
    return extracting_route([read = std::move(read)](const Request& r) { return query_record(r, read); }, std::move(f));
}

// A handler that takes no input: f() -> Answer.
template <typename F>
Handler plain_route(F f) {
    return [f = std::move(f)](const Request&) -> Answer { return f(); };
}

// The router's find(), the route's rule on the head (with the body's length as if announced), then
// the handler, on the caller's thread.
inline Answer route(const Router& router, const Request& request) {
    auto found = router.find(request.method, request.path);
    if (auto* refusal = std::get_if<Reply>(&found)) return std::move(*refusal);
    const Router::Route& found_route = *std::get<const Router::Route*>(found);
    if (found_route.on_head.refuse) {
        if (auto refusal = found_route.on_head.refuse(request)) return std::move(*refusal);
    }
    if (auto refusal = found_route.on_head.refuse_length(request.body.size())) return std::move(*refusal);
    return found_route.handler(request);
}

}  // namespace movra::http
