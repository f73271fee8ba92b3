#pragma once
// How an answer's write must go on, as a rule over what was written when: free of Asio, so that the
// rule is tested on samples of bytes and times, without a socket or a clock.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace movra::http {

// Some progress within `no_progress`, and, when `min_rate` is set, at least `min_rate` bytes a
// second over each `window` (RateRule).
struct WritePace {
    WritePace(std::chrono::milliseconds no_progress_) : no_progress(no_progress_) {}
    WritePace(std::chrono::milliseconds no_progress_, std::size_t min_rate_, std::chrono::milliseconds window_)
        : no_progress(no_progress_), min_rate(min_rate_), window(window_) {}
    std::chrono::milliseconds no_progress;
    std::size_t min_rate = 0;  // bytes a second; 0: any rate
    std::chrono::milliseconds window{0};

    bool paced() const { return min_rate > 0 && window.count() > 0; }
};

// The least rate as the long run reads it. Time runs in back-to-back windows from the write's
// start; each must carry a window's worth at the least rate, counting what the window before carried
// beyond its own worth (at most one window's worth more: a reader fast at first does not then
// trickle for long). So a reader whose average over a window is above the rate is never let go,
// however it comes in bursts, and one below it is let go when the window ends.
class RateRule {
public:
    using Clock = std::chrono::steady_clock;

    // `pace` must be paced().
    RateRule(const WritePace& pace, Clock::time_point start);

    // `bytes` written at `at` (no earlier than the last call's time).
    void wrote(std::uint64_t bytes, Clock::time_point at);
    // Whether the rate has been kept up to `at`: false once a window ended short.
    bool kept(Clock::time_point at);
    // When the rate fails unless more is written: the end of the first window that, with nothing
    // more, would end short. After kept().
    Clock::time_point due() const;

private:
    // Judges the windows that ended by `at`.
    void roll(Clock::time_point at);

    std::chrono::milliseconds window_;
    std::uint64_t worth_;  // what a window must carry
    Clock::time_point window_end_;
    std::uint64_t carried_ = 0;  // beyond the window before's worth
    std::uint64_t written_ = 0;  // in the current window
    bool broken_ = false;
};

}  // namespace movra::http
