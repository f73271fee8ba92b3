// A reader of an answer is judged on what it has taken: one whose average since its start stays
// above the least rate is never let go, however it comes in bursts, and one below it is let go
// within the window. Readers are schedules of bytes taken over time: no socket and no clock.

#include "http/write_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/reader_schedule.hpp"

namespace movra::http {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Clock = ReaderRule::Clock;
using std::chrono::milliseconds;

constexpr milliseconds STEP = 100ms;
constexpr milliseconds SPAN = 20 * WINDOW;

// When the reader is let go (the rule asked at each step, before the step's bytes, as the writer's
// deadline asks it), or none within SPAN. On the way: a reader whose average since its start is at
// or above the least rate is never let go, and due() is what the rule then does with nothing more
// taken.
std::optional<milliseconds> let_go(const WritePace& pace, const Reader& reader) {
    const Clock::time_point start = Clock::time_point{} + 1h;
    ReaderRule rule(pace, start);
    Taking taking(reader);
    rule.took(taking.taken(), start);
    for (milliseconds at = STEP; at <= SPAN; at += STEP) {
        const auto now = start + at;
        const auto due = rule.due();
        EXPECT_GT(due, now - STEP) << at.count();
        EXPECT_TRUE(rule.kept(due - 1ms)) << at.count();
        EXPECT_FALSE(rule.kept(due)) << at.count();
        if (!rule.kept(now)) {
            EXPECT_FALSE(at_or_above(pace, taking.taken(), at))
                << "let go at " << at.count() << " ms with its average above the rate";
            return at;
        }
        taking.step(at - STEP, STEP);
        rule.took(taking.taken(), now);
    }
    return std::nullopt;
}

TEST(ReaderRule, AReaderIsJudgedOnItsAverageSinceItsStart) {
    struct Case {
        const char* name;
        WritePace pace;
        Reader reader;
        // Let go within [from, by]; none: never.
        std::optional<milliseconds> from;
        milliseconds by{0};
    };
    const WritePace quick_stall(5s, RATE, WINDOW);
    const WritePace unpaced(NO_PROGRESS);
    const Case cases[] = {
        {"steady at 1.5x", PACED, steady(1.5), std::nullopt},
        {"in 10 s bursts at 1.1x", PACED, bursty(1.1, 10s), std::nullopt},
        {"in 20 s bursts at 1.1x", PACED, bursty(1.1, 20s), std::nullopt},
        {"in 1 s bursts at 1.02x", PACED, bursty(1.02, 1s), std::nullopt},
        // 8 MiB at once, then 4 KiB/s: its average falls below 64 KiB/s after 136.5 s.
        {"8 MiB at once, then 4 KiB/s", PACED, lump(8 * MiB, 4096), 136s, 137s},
        // Ahead of the rate, it is not let go for taking nothing until its average falls below.
        {"4 MiB at once, then nothing", PACED, lump(4 * MiB, 0), 64s, 64s + STEP},
        {"steady at 0.5x", PACED, steady(0.5), WINDOW, WINDOW},
        {"in 10 s bursts at 0.9x", PACED, bursty(0.9, 10s), WINDOW, WINDOW + 10s},
        {"nothing", PACED, steady(0), WINDOW, WINDOW},
        {"at 0.5x at first, then 5x", PACED, changing(0.5, WINDOW, 5), WINDOW, WINDOW},
        // 90 s' worth by 60 s, then half the rate: its average falls below at 120 s.
        {"at 1.5x, then 0.5x", PACED, changing(1.5, 2 * WINDOW, 0.5), 4 * WINDOW, 4 * WINDOW + STEP},
        // Behind from 20 s, taking nothing from 10 s: let go before the first window ends.
        {"stalled within the first window", quick_stall, changing(2, 10s, 0), 20s, 20s + STEP},
        {"stalled while ahead", quick_stall, lump(4 * MiB, 0), 64s, 64s + STEP},
        {"no least rate, at 4 KiB/s", unpaced, lump(0, 4096), std::nullopt},
        {"no least rate, 1 MiB then nothing", unpaced, lump(MiB, 0), NO_PROGRESS, NO_PROGRESS},
    };
    for (const Case& c : cases) {
        expect_let_go(c.name, let_go(c.pace, c.reader), c.from, c.by);
    }
}

}  // namespace
}  // namespace movra::http
