#pragma once
// The route table: (method, path) -> handler, paths matched exactly. A path no route has is 404,
// a method the path does not have is 405, both without a body, as the framework's defaults. HEAD
// finds the path's GET route.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/extract.hpp"
#include "http/message.hpp"

namespace movra::http {

// Where the server runs a route's handler.
enum class Runs {
    // On the threads that serve requests: quick work only, never a wait on anything slow.
    Serving,
    // On the server's small pool of workers, the connection waiting without holding a thread:
    // work that may take long (large inputs checked, files read or written, long computations),
    // so that it never holds up the answers of the quick routes and the event streams.
    Worker,
};

// What a route refuses on a request's head, before a byte of its body is read: whatever depends on
// the head and the service's state alone. Such a request's body is never kept nor counted against
// the budget for bodies, so a large body sent at the wrong moment costs nothing.
struct HeadRule {
    // The service's state refusing the request whatever its body says, or none. Runs on the
    // serving threads, on every request of the route: quick work only.
    std::function<std::optional<Reply>(const Request& head)> refuse;
    // The longest body the route takes (never more than BODY_LIMIT), and the answer to a longer
    // one: refused on its head when its length is announced, as soon as it grows past it when
    // chunked. Without `too_long`, 413 BODY_TOO_LARGE.
    std::uint64_t most_body = BODY_LIMIT;
    std::optional<Reply> too_long;

    // The refusal of a body of `length` bytes, if it is too long.
    std::optional<Reply> refuse_length(std::uint64_t length) const;
};

class Router {
public:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
        Runs runs = Runs::Serving;
        HeadRule on_head;
    };

    // Routes keep the order they were added in; the same method and path twice is a broken
    // invariant.
    void add(std::string_view method, std::string_view path, Handler handler, Runs runs = Runs::Serving,
             HeadRule on_head = {});

    // The route for the request line, or the refusal that answers it.
    std::variant<const Route*, Reply> find(std::string_view method, std::string_view path) const;

private:
    std::vector<Route> routes_;
};

}  // namespace movra::http
