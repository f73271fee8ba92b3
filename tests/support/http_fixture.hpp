#pragma once
// A server on a free loopback port with a few routes of each kind, for the HTTP layer's tests:
//   GET  /api/state              {"ok":true}
//   GET  /api/fail               400 {"error":"Choose a device first."}
//   POST /api/note               body {"text": string} -> {"text": text}
//   POST /api/record/start       optional body {"connect": bool|null} -> {"connect": connect}
//   GET  /api/captures/download  query name -> the name as an attachment
//   GET  /api/events             the event stream of `channel`
//   GET  /api/slow               waits until release_slow(), then {"ok":true}
//   GET  /api/long               as /api/slow, run on the server's workers
// `handled` counts the handlers that ran.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "http/event_channel.hpp"
#include "http/server.hpp"

namespace movra::test {

class HttpClient;

http::Router sample_router(http::EventChannel& channel, std::atomic<int>& handled);

// The answer to a request turned away because the server is at its limit.
constexpr std::string_view BUSY_BODY = R"({"error":"The service is busy; try again."})";

// Whether GET /api/state is answered in full: the server still serves.
bool answers_state(HttpClient& client);
bool answers_state(std::uint16_t port);

// A server of the sample routes and the routes a test adds, with the test's options.
struct Started {
    http::EventChannel channel;
    std::atomic<int> handled{0};
    std::unique_ptr<http::Server> server;

    explicit Started(http::ServeOptions options, const std::function<void(http::Router&)>& more = {});
    std::uint16_t port() const { return server->port(); }
};

class TestServer {
public:
    explicit TestServer(std::chrono::milliseconds keep_alive = std::chrono::seconds(15), std::uint16_t port = 0,
                        unsigned workers = 2);
    ~TestServer();

    std::uint16_t port() const { return server_->port(); }
    http::Server& server() { return *server_; }
    http::EventChannel& channel() { return *channel_; }
    int handled() const { return handled_->load(); }

    // GET /api/slow: whether a request is inside it; GET /api/long: how many are inside it; and
    // letting both answer.
    bool slow_entered() const;
    int long_entered() const;
    void release_slow();
    // Whether the server has stopped taking requests: a new connection is refused or unanswered.
    bool takes_no_requests() const;

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool entered = false;
        int long_entered = 0;
        bool released = false;
    };
    std::shared_ptr<http::EventChannel> channel_ = std::make_shared<http::EventChannel>();
    std::shared_ptr<std::atomic<int>> handled_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::unique_ptr<http::Server> server_;
};

}  // namespace movra::test
