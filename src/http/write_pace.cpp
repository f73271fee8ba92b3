#include "http/write_pace.hpp"

#include <algorithm>
#include <limits>

namespace movra::http {

namespace {

using std::chrono::milliseconds;

// Far enough never to come, near enough that adding it to a steady time cannot overflow.
constexpr milliseconds NEVER = std::chrono::hours(24 * 365 * 100);

// The first whole millisecond after the start at which `rate` bytes a second come to more than
// `taken`: rate * ms / 1000 > taken, that is ms >= ceil((taken + 1) * 1000 / rate).
milliseconds behind_from(std::uint64_t taken, std::uint64_t rate) {
    constexpr std::uint64_t MOST = std::numeric_limits<std::uint64_t>::max();
    if (taken >= MOST / 1000 - 1) return NEVER;
    const std::uint64_t owed = (taken + 1) * 1000;
    const std::uint64_t ms = owed / rate + (owed % rate != 0);
    return ms >= static_cast<std::uint64_t>(NEVER.count()) ? NEVER : milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace

ReaderRule::ReaderRule(const WritePace& pace, Clock::time_point start)
    : pace_(pace), start_(start), progressed_(start) {}

void ReaderRule::took(std::uint64_t taken, Clock::time_point at) {
    if (taken <= taken_) return;
    taken_ = taken;
    progressed_ = std::max(progressed_, at);
}

ReaderRule::Clock::time_point ReaderRule::due() const {
    const Clock::time_point stalled = progressed_ + pace_.no_progress;
    if (!pace_.paced()) return stalled;
    // Behind from then on with nothing more taken; let go once behind after the first window, or
    // behind and stalled.
    const Clock::time_point behind = start_ + behind_from(taken_, pace_.min_rate);
    return std::max(behind, std::min(start_ + pace_.window, stalled));
}

}  // namespace movra::http
