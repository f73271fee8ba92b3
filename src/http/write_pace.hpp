#pragma once
// How an answer's write must go on, as a rule over what the reader has taken when: free of Asio and
// of sockets, so that the rule is tested on samples of bytes and times, without a socket or a clock.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace movra::http {

// Some progress within `no_progress`, and, when `min_rate` is set, at least `min_rate` bytes a
// second on average since the write began, judged from one `window` on (ReaderRule).
struct WritePace {
    WritePace(std::chrono::milliseconds no_progress_) : no_progress(no_progress_) {}
    WritePace(std::chrono::milliseconds no_progress_, std::size_t min_rate_, std::chrono::milliseconds window_)
        : no_progress(no_progress_), min_rate(min_rate_), window(window_) {}
    std::chrono::milliseconds no_progress;
    std::size_t min_rate = 0;  // bytes a second; 0: any rate
    std::chrono::milliseconds window{0};

    bool paced() const { return min_rate > 0 && window.count() > 0; }
};

// A reader judged on the bytes it has taken (what its side acknowledged, not what the kernel here
// accepted to send), one rule for the least rate and for progress. With a least rate, the reader
// is behind when it has taken less than the rate times the time since the write began, that is,
// when its average since its start is below the rate; it is let go once it is behind after the
// first window, or behind and has taken nothing for `no_progress`. So a reader whose average
// stays above the rate is never let go, however it comes in bursts (a reader that took megabytes
// at once may then read slowly, as long as its average holds), and one below it is let go within
// the window. Without a least rate, a reader is let go once it has taken nothing for
// `no_progress`.
class ReaderRule {
public:
    using Clock = std::chrono::steady_clock;

    ReaderRule(const WritePace& pace, Clock::time_point start);

    // The reader had taken `taken` bytes since the start, in all, at `at` (no earlier than the last
    // call's time; a smaller count than before is read as no change).
    void took(std::uint64_t taken, Clock::time_point at);
    // Whether the reader is still served at `at` (no earlier than the last sample) on what it had
    // taken by the last sample.
    bool kept(Clock::time_point at) const { return at < due(); }
    // When the reader is let go unless it takes more first.
    Clock::time_point due() const;

private:
    WritePace pace_;
    Clock::time_point start_;
    Clock::time_point progressed_;  // when `taken_` last grew, else the start
    std::uint64_t taken_ = 0;
};

}  // namespace movra::http
