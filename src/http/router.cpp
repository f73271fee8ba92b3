/*
 * Keeps routes in a vector searched linearly by exact path and method, and maps a body length to
 * the route's refusal.
 */
#include "http/router.hpp"

#include <cstdio>
#include <cstdlib>

#include <algorithm>

namespace movra::http {

std::optional<Reply> HeadRule::refuse_length(std::uint64_t length) const {
    // The limit is the smaller of most_body and BODY_LIMIT, and a length equal to it passes. With
    // most_body 1024, a length of 1024 passes and 1025 is refused.
    if (length <= std::min<std::uint64_t>(most_body, BODY_LIMIT)) return std::nullopt;
    if (too_long) return *too_long;
    return plain_text(413, std::string(BODY_TOO_LARGE));
}

void Router::add(std::string_view method, std::string_view path, Handler handler, Runs runs, HeadRule on_head) {
    // A duplicate prints the method and path to stderr and aborts the process.
    for (const Route& route : routes_) {
        if (route.method == method && route.path == path) {
            std::fprintf(stderr, "route %.*s %.*s added twice\n", static_cast<int>(method.size()), method.data(),
                         static_cast<int>(path.size()), path.data());
            std::abort();
        }
    }
    routes_.push_back(Route{std::string(method), std::string(path), std::move(handler), runs, std::move(on_head)});
}

std::variant<const Router::Route*, Reply> Router::find(std::string_view method, std::string_view path) const {
    // HEAD is answered by the GET route, its body left out.
    const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
    std::string allow;
    for (const Route& route : routes_) {
        if (route.path != path) continue;
        if (route.method == wanted) return &route;
        // Methods appear in the order they were added, joined without blanks, for example
        // "GET,POST".
        if (!allow.empty()) allow += ",";
        allow += route.method;
    }
    // An empty allow list means no route has this path, so the answer is 404 rather than 405.
    if (allow.empty()) return Reply{404, "", {}, "", {}};
    return Reply{405, "", {{"allow", allow}}, "", {}};
}

}  // namespace movra::http
