/*
 * Turns Unix seconds into UTC calendar texts. `civil` does the arithmetic once, and utc_text and
 * utc_stamp only format its fields. The now forms feed in the system clock.
 */
#include "text/time.hpp"

#include <chrono>

#include <fmt/format.h>

namespace movra::text {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

// Whole seconds since 1970 to the proleptic Gregorian calendar (days from civil, inverted).
Civil civil(std::int64_t unix_seconds) {
    // Clamping keeps every division below on non-negative values, where integer division rounds
    // down.
    if (unix_seconds < 0) unix_seconds = 0;
    const std::int64_t days = unix_seconds / 86400;
    const std::int64_t secs = unix_seconds % 86400;
    // Shifts the count to days since 0000-03-01, so that each year ends with February and the leap
    // day falls last. An era is 146097 days, which is 400 years.
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const std::int64_t d = z - era * 146097;
    const std::int64_t y = (d - d / 1460 + d / 36524 - d / 146096) / 365;
    const std::int64_t n = d - (365 * y + y / 4 - y / 100);
    const std::int64_t m = (5 * n + 2) / 153;
    const std::int64_t day = n - (153 * m + 2) / 5 + 1;
    const std::int64_t month = m < 10 ? m + 3 : m - 9;
    // Worked case: 0 seconds gives z 719468, era 4, d 135080, y 369, n 306 and m 10, so day 1,
    // month 1 and year 1600+369+1 = 1970.
    const std::int64_t year = era * 400 + y + (month <= 2 ? 1 : 0);
    return Civil{year,
                 static_cast<unsigned>(month),
                 static_cast<unsigned>(day),
                 static_cast<unsigned>(secs / 3600),
                 static_cast<unsigned>(secs % 3600 / 60),
                 static_cast<unsigned>(secs % 60)};
}

std::int64_t now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // Flooring rounds an instant before 1970 down, to a negative count that civil then clamps to
    // 0.
    return std::chrono::floor<std::chrono::seconds>(since).count();
}

}  // namespace

std::string utc_text(std::int64_t unix_seconds) {
    Civil c = civil(unix_seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                       c.second);
}

std::string utc_now_text() { return utc_text(now_seconds()); }

std::string utc_stamp(std::int64_t unix_seconds) {
    Civil c = civil(unix_seconds);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::string utc_now_stamp() { return utc_stamp(now_seconds()); }

}  // namespace movra::text
