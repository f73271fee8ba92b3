// The least rate of an answer's write reads the long run: a reader above the rate over a window is
// never let go however it comes in bursts, one below it is let go when the window ends. Readers are
// samples of bytes and times: no socket and no clock.

#include "http/write_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace movra::http {
namespace {

using namespace std::chrono_literals;
using Clock = RateRule::Clock;
using std::chrono::milliseconds;

constexpr std::size_t RATE = 1000;  // bytes a second
constexpr milliseconds WINDOW = 30s;
constexpr milliseconds STEP = 100ms;
constexpr milliseconds SPAN = 20 * WINDOW;

// A reader: the bytes a second it takes at a time since the write began.
using Reader = std::function<double(milliseconds)>;

Reader steady(double times) {
    return [times](milliseconds) { return times * RATE; };
}
// `times` the rate on average: twice that for `burst`, then nothing for as long.
Reader bursty(double times, milliseconds burst) {
    return [times, burst](milliseconds at) { return (at / burst) % 2 == 0 ? 2 * times * RATE : 0.0; };
}
// `first` times the rate for `until`, then `then` times.
Reader changing(double first, milliseconds until, double then) {
    return [=](milliseconds at) { return (at < until ? first : then) * RATE; };
}

// When the reader is let go (checked before each write, as the writer does), or none within SPAN.
// On the way, due() is checked against what the rule then does with nothing more written.
std::optional<milliseconds> let_go(const Reader& reader) {
    const Clock::time_point start = Clock::time_point{} + 1h;
    RateRule rule(WritePace(10min, RATE, WINDOW), start);
    for (milliseconds at{0}; at <= SPAN; at += STEP) {
        const auto now = start + at;
        if (!rule.kept(now)) return at;
        const auto due = rule.due();
        EXPECT_GT(due, now);
        RateRule idle = rule;
        EXPECT_TRUE(idle.kept(due - 1ms)) << at.count();
        EXPECT_FALSE(idle.kept(due)) << at.count();
        rule.wrote(static_cast<std::uint64_t>(reader(at) * STEP.count() / 1000), now);
    }
    return std::nullopt;
}

TEST(RateRule, AReaderAboveTheRateOverAWindowIsNeverLetGoOneBelowAtTheWindowsEnd) {
    struct Case {
        const char* name;
        Reader reader;
        std::optional<milliseconds> by;  // let go at or before; none: never
    };
    const Case cases[] = {
        {"steady above", steady(1.1), std::nullopt},
        {"in 10 s bursts above", bursty(1.1, 10s), std::nullopt},
        {"in 20 s bursts above", bursty(1.1, 20s), std::nullopt},
        {"in 1 s bursts above", bursty(1.02, 1s), std::nullopt},
        {"steady below", steady(0.9), WINDOW},
        {"in 10 s bursts below", bursty(0.9, 10s), 2 * WINDOW},
        {"nothing", steady(0), WINDOW},
        // What it carried beyond the rate (one window's worth at most) runs out within two windows.
        {"fast at first, then below", changing(5, WINDOW, 0.5), 4 * WINDOW},
        {"below at first, then fast", changing(0.5, WINDOW, 5), WINDOW},
    };
    for (const Case& c : cases) {
        const auto at = let_go(c.reader);
        if (!c.by) {
            EXPECT_EQ(at, std::nullopt) << c.name << ": let go at " << at.value_or(0ms).count() << " ms";
        } else {
            ASSERT_TRUE(at) << c.name;
            EXPECT_LE(*at, *c.by) << c.name;
        }
    }
}

}  // namespace
}  // namespace movra::http
