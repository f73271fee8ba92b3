#pragma once
// Wall-clock UTC texts.

#include <cstdint>
#include <string>

namespace movra::text {

// Seconds since 1970 (whole, rounded down; earlier clocks give 0) as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(std::int64_t unix_seconds);
std::string utc_now_text();
// The same instant as a file-name stamp: eight date digits, "-", six time digits.
std::string utc_stamp(std::int64_t unix_seconds);
std::string utc_now_stamp();

}  // namespace movra::text
