#pragma once
// The route table: (method, path) -> handler, paths matched exactly. A path no route has is 404,
// a method the path does not have is 405, both without a body, as the framework's defaults. HEAD
// finds the path's GET route.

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

class Router {
public:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
        Runs runs = Runs::Serving;
    };

    // Routes keep the order they were added in; the same method and path twice is a broken
    // invariant.
    void add(std::string_view method, std::string_view path, Handler handler, Runs runs = Runs::Serving);

    // The route for the request line, or the refusal that answers it.
    std::variant<const Route*, Reply> find(std::string_view method, std::string_view path) const;

private:
    std::vector<Route> routes_;
};

}  // namespace movra::http
