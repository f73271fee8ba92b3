/*
 * Keeps a sliding minute of advert counts in a ring of sixty per-second slots, indexed by the
 * second modulo sixty. heard clears the slots of seconds that passed unheard before counting. The
 * queries read only the seconds lying both within sixty of now and at or before the newest count.
 */
#include "studio/state/devices_rate.hpp"

#include <algorithm>

namespace movra::studio {

std::int64_t RecentAdverts::second_of(Instant at) {
    return std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
}

std::size_t RecentAdverts::slot(std::int64_t second) {
    // The % operator keeps the sign, so second -1 gives -1, which maps to slot 59.
    const std::int64_t r = second % SECONDS;
    return static_cast<std::size_t>(r < 0 ? r + SECONDS : r);
}

void RecentAdverts::heard(Instant at) {
    const std::int64_t second = second_of(at);
    if (newest_ == std::numeric_limits<std::int64_t>::min()) {
        newest_ = second;
    } else if (second > newest_) {
        // The seconds between the newest count and this one heard nothing.
        for (std::int64_t s = std::max(newest_ + 1, second - SECONDS + 1); s <= second; ++s) counts_[slot(s)] = 0;
        newest_ = second;
    } else if (second <= newest_ - SECONDS) {
        return;
    }
    std::uint32_t& count = counts_[slot(second)];
    Instant& first = firsts_[slot(second)];
    if (count == 0 || at < first) first = at;
    // The count saturates instead of wrapping.
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

std::uint64_t RecentAdverts::last_minute(Instant now) const {
    if (newest_ == std::numeric_limits<std::int64_t>::min()) return 0;
    const std::int64_t until = std::min(second_of(now), newest_);
    std::uint64_t sum = 0;
    // The window runs from max(now, newest) − 59 to min(now, newest). With newest 100 and now 130
    // it covers 71 to 100; with now 200 it is empty and the sum is 0.
    for (std::int64_t s = std::max(second_of(now), newest_) - SECONDS + 1; s <= until; ++s) sum += counts_[slot(s)];
    return sum;
}

std::optional<RecentAdverts::Instant> RecentAdverts::first_in_last_minute(Instant now) const {
    if (newest_ == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    const std::int64_t until = std::min(second_of(now), newest_);
    for (std::int64_t s = std::max(second_of(now), newest_) - SECONDS + 1; s <= until; ++s)
        if (counts_[slot(s)] > 0) return firsts_[slot(s)];
    return std::nullopt;
}

}  // namespace movra::studio
