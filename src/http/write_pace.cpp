#include "http/write_pace.hpp"

#include <algorithm>
#include <limits>

namespace movra::http {

namespace {

// The bytes a window must carry: the rate over the window, saturated, and at least one so that a
// window's worth is never nothing.
std::uint64_t window_worth(std::size_t rate, std::chrono::milliseconds window) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    const auto ms = static_cast<std::uint64_t>(window.count());
    const std::uint64_t worth = rate > MOST / ms ? MOST / 1000 : rate * ms / 1000;
    return std::max<std::uint64_t>(worth, 1);
}

// What carries over once a window's worth is taken, at most one window's worth.
std::uint64_t carry(std::uint64_t total, std::uint64_t worth) { return std::min(total - worth, worth); }

}  // namespace

RateRule::RateRule(const WritePace& pace, Clock::time_point start)
    : window_(pace.window), worth_(window_worth(pace.min_rate, pace.window)), window_end_(start + pace.window) {}

void RateRule::roll(Clock::time_point at) {
    while (!broken_ && at >= window_end_) {
        const std::uint64_t total = carried_ + written_;
        if (total < worth_) {
            broken_ = true;
            return;
        }
        carried_ = carry(total, worth_);
        written_ = 0;
        window_end_ += window_;
    }
}

void RateRule::wrote(std::uint64_t bytes, Clock::time_point at) {
    roll(at);
    written_ += std::min(bytes, std::numeric_limits<std::uint64_t>::max() - written_);
}

bool RateRule::kept(Clock::time_point at) {
    roll(at);
    return !broken_;
}

RateRule::Clock::time_point RateRule::due() const {
    // The windows ahead as they would end with nothing more written: what carries over shrinks
    // to nothing within two of them.
    std::uint64_t total = carried_ + written_;
    auto end = window_end_;
    while (total >= worth_) {
        total = carry(total, worth_);
        end += window_;
    }
    return end;
}

}  // namespace movra::http
