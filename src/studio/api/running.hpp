#pragma once
// The handle of a started service: its address, and the stop that ends the server (its event
// streams, connections and ticks) and then whatever else the start set going.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/server.hpp"

namespace movra::studio {

class Running {
public:
    // `after_stop` runs, in order, once the server has stopped (the radio task's end, say).
    explicit Running(std::unique_ptr<http::Server> server, std::vector<std::function<void()>> after_stop = {});
    Running(Running&&) = default;
    Running& operator=(Running&&) = default;
    ~Running();

    // "http://127.0.0.1:{port}"
    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }

    // Stops the server, then runs `after_stop`; the server's result. Later calls do nothing.
    std::expected<void, std::string> stop();

private:
    std::unique_ptr<http::Server> server_;
    std::vector<std::function<void()>> after_stop_;
    std::string url_;
    std::uint16_t port_ = 0;
};

}  // namespace movra::studio
