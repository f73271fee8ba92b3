#pragma once
// The HTTP/1.1 server on 127.0.0.1: one io_context run by a small pool of threads, one linear
// coroutine per connection, event streams held as coroutines too. Beast and Asio stay inside the
// source file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace movra::http {

struct ServeOptions {
    std::uint16_t port = 4747;
    // An event stream with nothing to send for this long sends a keep-alive comment.
    std::chrono::milliseconds keep_alive{15000};
    unsigned threads = 2;
    // When the port cannot be bound: a port the system chooses, else the start fails.
    bool fallback = true;
};

class Server {
public:
    // Binds 127.0.0.1 on the port, else (with `fallback`) on a port the system chooses, and serves
    // the router. Fails with "no free port: {}" when neither binds, "cannot listen on
    // 127.0.0.1:{port}: {}" when the port does not bind without the fall-back, or the system's text
    // when the bound address cannot be read; nothing is left running then.
    static std::expected<std::unique_ptr<Server>, std::string> start(Router router, ServeOptions options);

    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}"
    std::string url() const;

    // Runs `step` on the server's threads: at once, then every `period`. A step that falls
    // behind is made up at once, none is skipped. Ends when the server stops.
    void every(std::chrono::milliseconds period, std::function<void()> step);

    // Stops accepting, ends every event stream and idle connection, lets the requests being
    // answered finish, ends the `every` tasks, then joins the threads. Later calls return at
    // once. Must not be called from one of the server's own threads.
    std::expected<void, std::string> stop();

    struct State;

private:
    explicit Server(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace movra::http
