#pragma once
// The service's routes: one table (routes.cpp), the one list of them, each row a method, a path,
// a few words on what it does, a handler and, for long work, the mark that runs it on the server's
// workers. A handler is a plain function of the studio, optionally of
// the registry writes, and of at most one request record; the row's adapter reads that record's
// type and takes it from the query (`get`) or the JSON body (`post`) with the record's reader.
// Adding a route is one handler and one row, and its line in the guide's list, which a test holds
// equal to the table; the page's tests read the table as the build writes it.

#include <memory>
#include <string_view>
#include <vector>

#include "http/router.hpp"
#include "json/value.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// Every route of the service over one studio. Radio commands leave only through `Studio::act`.
http::Router build_router(const std::shared_ptr<Studio>& studio);

// One row of the table without its handler: what the guide lists and the page's tests read.
struct RouteInfo {
    std::string_view method;
    std::string_view path;
    std::string_view help;          // a few words on what the route does
    std::string_view content_type;  // for the page's fixed texts; empty for the API's routes
};

// Every row of the table, in its order.
std::vector<RouteInfo> route_list();

// route_list as [{"help", "method", "path", "type": the content type or null}, ...].
json::Value route_list_json();

// The guide as served at /api/guide: the contributor guide with its list of routes made from the
// table, so that a route is added in the table alone. Made once, when first asked for.
std::string_view guide_text();

}  // namespace movra::studio
