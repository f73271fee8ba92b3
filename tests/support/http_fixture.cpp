/*
 * Builds the sample router and two server fixtures for the HTTP tests. sample_router registers a
 * plain, JSON-body, optional-JSON-body, query and event-stream route, each bumping the shared
 * handled counter. TestServer adds /api/slow and /api/long, which block on a shared Gate until
 * release_slow, and keeps channel, counter and gate in shared_ptrs whose gate the handlers copy.
 * Started builds a server from the test's own options and extra routes and reports a failed start
 * as a test failure rather than aborting.
 */
#include "support/http_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "json/decode.hpp"
#include "http/extract.hpp"
#include "support/routes.hpp"
#include "support/http_client.hpp"

namespace movra::test {

namespace {

using namespace http;

// Request records that json::record_reader fills by field name.
struct TextReq {
    std::string text;
};
struct RecordReq {
    // Optional, so the handler can tell a request without connect from one that gives it.
    std::optional<bool> connect;
};
struct DownloadQuery {
    std::string name;
};

}  // namespace

// channel and handled are captured by reference and must outlive the returned router and any
// server built from it.
Router sample_router(http::EventChannel& channel, std::atomic<int>& handled) {
    Router router;
    router.add("GET", "/api/state", plain_route([&handled] {
                   ++handled;
                   return Answer(reply_json(json::Value(json::object({{"ok", true}}))));
               }));
    router.add("GET", "/api/fail", plain_route([&handled] {
                   ++handled;
                   // An unexpected string is an error answer; the fixture header lists it as 400
                   // with that message.
                   return Answer(reply_json(std::unexpected<std::string>("Choose a device first.")));
               }));
    router.add("POST", "/api/note",
               json_route(json::record_reader(json::Record<TextReq>{"struct TextReq", {json::field("text", &TextReq::text)}}),
                          [&handled](TextReq req) {
                              ++handled;
                              return Answer(reply_json(json::Value(json::object({{"text", req.text}}))));
                          }));
    router.add("POST", "/api/record/start",
               optional_json_route(
                   json::record_reader(json::Record<RecordReq>{"struct RecordReq", {json::field("connect", &RecordReq::connect)}}),
                   [&handled](RecordReq req) {
                       ++handled;
                       json::Object answer;
                       if (req.connect) {
                           answer.set("connect", *req.connect);
                       } else {
                           // A missing connect is echoed back as JSON null.
                           answer.set("connect", nullptr);
                       }
                       return Answer(reply_json(json::Value(std::move(answer))));
                   }));
    router.add("GET", "/api/captures/download",
               query_route(json::record_reader(
                               json::Record<DownloadQuery>{"struct DownloadQuery", {json::field("name", &DownloadQuery::name)}}),
                           [&handled](DownloadQuery query) {
                               ++handled;
                               // The name comes from the query; the attachment's content is always
                               // "{}\n".
                               return Answer(attachment(query.name, "application/x-ndjson", "{}\n"));
                           }));
    router.add("GET", "/api/events", plain_route([&handled, &channel] {
                   ++handled;
                   return Answer(event_stream(channel));
               }));
    return router;
}

TestServer::TestServer(std::chrono::milliseconds keep_alive, std::uint16_t port, unsigned workers) {
    Router router = sample_router(*channel_, *handled_);
    // The gate is captured by shared_ptr copy, so it stays valid for as long as the router holds
    // the handler.
    router.add("GET", "/api/slow", plain_route([gate = gate_] {
                   std::unique_lock lock(gate->mutex);
                   // Set before waiting, so slow_entered turns true while the request is still
                   // blocked.
                   gate->entered = true;
                   // released is never reset, so after one release every later slow or long
                   // request answers at once.
                   gate->cv.wait(lock, [&] { return gate->released; });
                   return Answer(reply_json(json::Value(json::object({{"ok", true}}))));
               }));
    router.add("GET", "/api/long", plain_route([gate = gate_] {
                   std::unique_lock lock(gate->mutex);
                   // A counter rather than a flag, so a test can see how many worker-run requests
                   // are blocked at once.
                   ++gate->long_entered;
                   gate->cv.wait(lock, [&] { return gate->released; });
                   return Answer(reply_json(json::Value(json::object({{"ok", true}}))));
               }),
               Runs::Worker);
    http::ServeOptions options{port, keep_alive, 2};
    options.workers = workers;
    auto started = http::Server::start(std::move(router), options);
    // A constructor cannot return the error, so it is printed and the process aborts.
    if (!started) {
        std::fprintf(stderr, "test server: %s\n", started.error().c_str());
        std::abort();
    }
    server_ = std::move(*started);
}

TestServer::~TestServer() {
    // Release comes before stop so that handlers blocked on the gate can return while the server
    // shuts down.
    release_slow();
    server_->stop();
}

bool TestServer::slow_entered() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->entered;
}

int TestServer::long_entered() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->long_entered;
}

void TestServer::release_slow() {
    {
        std::lock_guard lock(gate_->mutex);
        // Set under the mutex, so a waiter re-checking its predicate cannot miss it before
        // notify_all.
        gate_->released = true;
    }
    gate_->cv.notify_all();
}

// A refused connect throws and counts as true; a connection with no answer within 500 ms yields
// none and also counts as true; any answer gives false.
bool TestServer::takes_no_requests() const {
    try {
        HttpClient probe(port(), std::chrono::milliseconds(500));
        return !probe.get("/api/state");
    } catch (...) {
        return true;
    }
}

bool answers_state(HttpClient& client) {
    auto answer = client.get("/api/state");
    // The body must match byte for byte, so reordered keys or added spaces fail.
    return answer && answer->status == 200 && answer->body == R"({"ok":true})";
}

bool answers_state(std::uint16_t port) {
    // Uses the default 60 s deadline and throws when the port refuses a connection.
    HttpClient client(port);
    return answers_state(client);
}

// Routes added through more come after the sample ones; an empty more adds nothing.
Started::Started(http::ServeOptions options, const std::function<void(http::Router&)>& more) {
    http::Router router = sample_router(channel, handled);
    if (more) more(router);
    auto started = http::Server::start(std::move(router), options);
    // A failed start is a non-fatal test failure, so server stays empty and the test goes on.
    if (!started) ADD_FAILURE() << started.error();
    if (started) server = std::move(*started);
}

}  // namespace movra::test
