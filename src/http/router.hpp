#pragma once
// The route table: (method, path) -> handler, paths matched exactly. A path no route has is 404,
// a method the path does not have is 405, both without a body, as the framework's defaults.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/extract.hpp"
#include "http/message.hpp"

namespace movra::http {

class Router {
public:
    // Routes keep the order they were added in; the same method and path twice is a broken
    // invariant.
    void add(std::string_view method, std::string_view path, Handler handler);

    // The handler for the request line, or the refusal that answers it.
    std::variant<const Handler*, Reply> find(std::string_view method, std::string_view path) const;

    // find(), then the handler.
    Answer route(const Request& request) const;

private:
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace movra::http
