#include "capture/helpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace movra::capture {
namespace {

TEST(CaptureHelpers, DeviceSlug) {
    struct Case {
        std::string name;
        std::string slug;
    };
    const Case cases[] = {
        {"", "device"},
        {"   ", "device"},
        {"\xE3\x80\x80\t\xC2\xA0", "device"},  // Unicode white space only
        {"  Trainer X1  ", "trainer-x1"},
        {"Caf\xC3\xA9 9", "caf--9"},
        {"[Bike] 2", "-bike--2"},
        {"A_B.c", "a-b-c"},
        {"\xE3\x80\x80Z\xE3\x80\x80", "z"},
        {"\xF0\x9F\x9A\xB4 go", "--go"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_slug(c.name), c.slug) << c.name;
}

TEST(CaptureHelpers, HexAndTimesAreTheTextOnes) {
    EXPECT_EQ(hex_encode(Bytes{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(hex_decode("0 a f f"), (Bytes{0x0A, 0xFF}));
    EXPECT_EQ(hex_decode("abc").error(), "hex with an odd number of digits");
    EXPECT_EQ(hex_decode("0x12").error(), "not hex");
    EXPECT_THAT(utc_now_text(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    EXPECT_THAT(utc_now_stamp(), ::testing::MatchesRegex("[0-9]{8}-[0-9]{6}"));
}

}  // namespace
}  // namespace movra::capture
