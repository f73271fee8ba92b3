/*
 * Tests UTC formatting of Unix seconds as ISO text and as a compact stamp, covering a leap day, a
 * century that is not a leap year, negative input and the year 9999. Also checks that the current
 * time has both shapes.
 */
#include "text/time.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace movra::text {
namespace {

TEST(Time, UtcTextsOfKnownInstants) {
    struct Case {
        std::int64_t seconds;
        const char* text;
        const char* stamp;
    };
    // -1 gives the epoch's text, so an instant before 1970 is clamped to zero rather than printed
    // as 1969.
    const Case cases[] = {
        {951825600, "2000-02-29T12:00:00Z", "20000229-120000"},
        {1704067199, "2023-12-31T23:59:59Z", "20231231-235959"},
        {1741356309, "2025-03-07T14:05:09Z", "20250307-140509"},
        {0, "1970-01-01T00:00:00Z", "19700101-000000"},
        {-1, "1970-01-01T00:00:00Z", "19700101-000000"},  // a clock before 1970
        {4107542400, "2100-03-01T00:00:00Z", "21000301-000000"},  // 2100 is no leap year
        {253402300799, "9999-12-31T23:59:59Z", "99991231-235959"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_text(c.seconds), c.text);
        EXPECT_EQ(utc_stamp(c.seconds), c.stamp);
    }
}

TEST(Time, NowHasTheTemplateShape) {
    EXPECT_THAT(utc_now_text(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    EXPECT_THAT(utc_now_stamp(), ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}"));
}

}  // namespace
}  // namespace movra::text
