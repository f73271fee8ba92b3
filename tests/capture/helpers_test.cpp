#include "capture/helpers.hpp"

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

TEST(CaptureHelpers, DeviceSlugIsCutToAHundredBytes) {
    EXPECT_EQ(device_slug(std::string(5000, 'a')), std::string(100, 'a'));
    // Characters beyond ASCII give one byte each, so the cut is between characters.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(device_slug(wide), std::string(100, '-'));
}
}  // namespace
}  // namespace movra::capture
