#pragma once
// Readers of an answer as schedules of the bytes they take over time, at the server's own least
// rate: judged without waiting for them, by moments given rather than read off a clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "http/write_pace.hpp"

namespace movra::test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The server's own figures.
inline constexpr std::uint64_t RATE = 64 * 1024;  // bytes a second
inline constexpr milliseconds WINDOW = 30s;
inline constexpr milliseconds NO_PROGRESS = 30s;
inline const http::WritePace PACED(NO_PROGRESS, RATE, WINDOW);
inline constexpr std::uint64_t MiB = 1024 * 1024;

// A reader: what it takes at once when the write begins, then the bytes a second it takes at a
// time since the write began.
struct Reader {
    std::uint64_t at_once = 0;
    std::function<double(milliseconds)> per_second;
};

inline Reader steady(double times) {
    return {0, [times](milliseconds) { return times * RATE; }};
}
// `times` the rate on average: twice that for `burst`, then nothing for as long.
inline Reader bursty(double times, milliseconds burst) {
    return {0, [times, burst](milliseconds at) { return (at / burst) % 2 == 0 ? 2 * times * RATE : 0.0; }};
}
// `first` times the rate until `until`, then `then` times.
inline Reader changing(double first, milliseconds until, double then) {
    return {0, [=](milliseconds at) { return (at < until ? first : then) * RATE; }};
}
// `bytes` at once, then `per_second`.
inline Reader lump(std::uint64_t bytes, double per_second) {
    return {bytes, [per_second](milliseconds) { return per_second; }};
}

// What the reader has taken in all by the end of each `step`, one step after another.
class Taking {
public:
    explicit Taking(const Reader& reader) : reader_(reader), exact_(static_cast<double>(reader.at_once)) {}

    std::uint64_t taken() const { return static_cast<std::uint64_t>(exact_); }
    // The step from `at` on.
    void step(milliseconds at, milliseconds step) {
        exact_ += reader_.per_second(at) * static_cast<double>(step.count()) / 1000;
    }

private:
    const Reader& reader_;
    double exact_;
};

// Whether a reader that has taken `taken` by `at` since its start is at or above the least rate.
inline bool at_or_above(const http::WritePace& pace, std::uint64_t taken, milliseconds at) {
    return pace.paced() && taken * 1000 >= pace.min_rate * static_cast<std::uint64_t>(at.count());
}

// When a reader `name` was let go (`at`) against when it should be: within [from, by], or never
// when there is no `from`.
inline void expect_let_go(const char* name, std::optional<milliseconds> at, std::optional<milliseconds> from,
                          milliseconds by) {
    if (!from) {
        EXPECT_EQ(at, std::nullopt) << name << ": let go at " << at.value_or(0ms).count() << " ms";
        return;
    }
    ASSERT_TRUE(at) << name;
    EXPECT_GE(*at, *from) << name;
    EXPECT_LE(*at, by) << name;
}

}  // namespace movra::test
