#pragma once
// How many adverts a device sent in the last minute: counted per whole second of the monotonic
// clock, sixty seconds kept, so that the rate follows what the device does now whatever it did
// before (a pause in the scan, a burst at the start) and costs the same at any advert rate. The
// first advert of each second is kept too: the minute's adverts are then timed from their first.

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace movra::studio {

class RecentAdverts {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // One advert heard at `at`; one older than the minute kept is not counted.
    void heard(Instant at);
    // The adverts heard in the sixty whole seconds up to and including the one of `now`.
    std::uint64_t last_minute(Instant now) const;
    // When the first of those was heard; nothing when none was.
    std::optional<Instant> first_in_last_minute(Instant now) const;

private:
    static constexpr std::int64_t SECONDS = 60;
    static std::int64_t second_of(Instant at);
    static std::size_t slot(std::int64_t second);

    std::array<std::uint32_t, SECONDS> counts_{};
    std::array<Instant, SECONDS> firsts_{};  // the earliest advert counted in each second
    std::int64_t newest_ = std::numeric_limits<std::int64_t>::min();  // the second of the newest count
};

}  // namespace movra::studio
