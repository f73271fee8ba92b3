#include "studio/api/running.hpp"

namespace movra::studio {

Running::Running(std::unique_ptr<http::Server> server, std::vector<std::function<void()>> after_stop)
    : server_(std::move(server)), after_stop_(std::move(after_stop)), url_(server_->url()), port_(server_->port()) {}

Running::~Running() { stop(); }

std::expected<void, std::string> Running::stop() {
    if (!server_) return {};
    auto result = server_->stop();
    // The server's routes and ticks hold the studio; they go first, so the steps after can end
    // what only ends once nothing else holds it.
    server_.reset();
    for (auto& step : after_stop_) step();
    after_stop_.clear();
    return result;
}

}  // namespace movra::studio
