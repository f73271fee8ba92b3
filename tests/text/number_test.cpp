/*
 * Tests three text forms of doubles: the JSON form, the plain form, and fixed decimals rounded
 * half to even on the exact binary value, which is also checked against snprintf on random values.
 * Also tests the saturating casts and the saturating unsigned add, subtract and multiply.
 */
#include "text/number.hpp"

#include <cstdio>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace movra::text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Number, JsonForm) {
    struct Case {
        double x;
        const char* text;
    };
    // The JSON form always keeps a point or an exponent. It switches to an exponent below 1e-5 and
    // from 1e16 up, so 1e15 stays plain and 1e16 does not. Infinities and NaN become null.
    const Case cases[] = {
        {150.0, "150.0"},
        {0.25, "0.25"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {0.0000015, "1.5e-6"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e15, "1000000000000000.0"},
        {2.5e300, "2.5e+300"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {123456.789, "123456.789"},
        {82.0, "82.0"},
        {5e-324, "5e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {inf, "null"},
        {-inf, "null"},
        {nan, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_json(c.x), c.text) << c.text;
}

TEST(Number, PlainForm) {
    struct Case {
        double x;
        std::string text;
    };
    // The plain form never uses an exponent, so 2.5e300 spells out all 301 digits, and integral
    // values drop the fraction.
    const Case cases[] = {
        {150.0, "150"},
        {0.25, "0.25"},
        {1e16, "10000000000000000"},
        {0.00000015, "0.00000015"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-12.5, "-12.5"},
        {2.5e300, "25" + std::string(299, '0')},
        {nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_plain(c.x), c.text) << c.text;
}

TEST(Number, FixedFormRoundsTheExactValueHalfToEven) {
    struct Case {
        double x;
        int decimals;
        const char* text;
    };
    // 1.005 is stored a little below 1.005, so it rounds to 1.00. 0.125, 2.5 and 3.5 are exact
    // ties and go to the even digit.
    const Case cases[] = {
        {0.125, 2, "0.12"},  {0.375, 2, "0.38"},   {-0.125, 2, "-0.12"}, {2.5, 0, "2"},
        {3.5, 0, "4"},       {1.005, 2, "1.00"},   {150.0, 1, "150.0"},  {0.0, 3, "0.000"},
        {1e20, 0, "100000000000000000000"},        {nan, 2, "NaN"},      {inf, 1, "inf"},
        {-inf, 0, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_fixed(c.x, c.decimals), c.text) << c.text;
}

TEST(Number, FixedFormAgreesWithTheCLibraryInTheCLocale) {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> mantissa(-1000.0, 1000.0);
    std::uniform_int_distribution<int> decimals(0, 6);
    char buf[512];
    // Seed 7 fixes the sequence, so a failure repeats. snprintf's %.*f is the expected text that
    // the fixed form must match character for character.
    for (int i = 0; i < 20000; ++i) {
        // Values on a 1/1024 grid hit exact ties often.
        double x = i % 2 ? mantissa(gen) : std::round(mantissa(gen) * 1024) / 1024;
        int d = decimals(gen);
        std::snprintf(buf, sizeof buf, "%.*f", d, x);
        ASSERT_EQ(float_fixed(x, d), buf) << x << " " << d;
    }
}

TEST(Number, SaturatingConversions) {
    // NaN maps to 0, a value past the type's range clamps to its nearest bound, and a fraction
    // truncates toward zero, so -1.9 gives -1. 2^63 is one past the int64 maximum and clamps down.
    EXPECT_EQ(saturate<std::int64_t>(nan), 0);
    EXPECT_EQ(saturate<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturate<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturate<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturate<std::int32_t>(-1.9), -1);
    EXPECT_EQ(saturate<std::uint64_t>(-1.0), 0u);
    EXPECT_EQ(saturate<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturate<std::uint8_t>(inf), 255);
    EXPECT_EQ(sat_add(std::numeric_limits<std::uint64_t>::max(), 1), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(sat_sub(3, 5), 0u);
    // 2^40 times 2^40 is 2^80, past 64 bits, so the product clamps to the maximum.
    EXPECT_EQ(sat_mul(1ull << 40, 1ull << 40), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(sat_mul(0, std::numeric_limits<std::uint64_t>::max()), 0u);
}

}  // namespace
}  // namespace movra::text
