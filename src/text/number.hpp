#pragma once
// Number-to-text forms, and the saturating conversions every double-to-integer cast goes through.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace movra::text {

// JSON form of a finite double: shortest round-trip digits; without exponent and always with a
// fraction part when 1e-5 <= |x| < 1e16 (150.0, 0.25, 0.00001), else d[.ddd]e+N / e-N
// (1e+16, 1.5e-6, 2.5e+300); 0.0 and -0.0. Not-finite values give "null".
std::string float_json(double x);

// Plain form for messages: shortest round-trip digits, never an exponent, no ".0" when whole
// (150, 0.25, 10000000000000000, 0.00000015, -0). NaN gives "NaN", infinities "inf" / "-inf".
std::string float_plain(double x);

// Fixed decimals, rounded half to even from the exact binary value (0.125 -> "0.12").
// NaN gives "NaN", infinities "inf" / "-inf".
std::string float_fixed(double x, int decimals);

// Saturating double -> integer: NaN gives 0, out-of-range values the nearest bound, others
// truncate toward zero.
template <typename Int>
constexpr Int saturate(double x) {
    if (std::isnan(x)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // max+1 is a power of two and exact as a double
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (x <= lo) return std::numeric_limits<Int>::min();
    if (x >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(x);
}

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = a + b;
    return r < a ? std::numeric_limits<std::uint64_t>::max() : r;
}
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace movra::text
