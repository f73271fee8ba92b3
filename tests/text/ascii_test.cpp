/*
 * Tests the ASCII character classes and hex digit values at the bytes that border each range, and
 * checks that JSON white space is ASCII white space without form feed.
 */
#include "text/ascii.hpp"

#include <gtest/gtest.h>

namespace movra::text {
namespace {

// The bytes just outside each range are where a class goes wrong.
TEST(Ascii, ClassesStopAtTheirEdges) {
    // The bytes sit just before and after the digit and letter ranges, plus DEL and two bytes
    // above 0x7F. Those two are negative where char is signed, and int(c) prints them for a
    // failure.
    for (char c : std::string("/:@[`{\x7f\x80\xff")) {
        EXPECT_FALSE(is_ascii_digit(c) || is_ascii_letter(c)) << int(c);
        EXPECT_FALSE(hex_digit_value(c)) << int(c);
    }
    EXPECT_FALSE(hex_digit_value('g'));
    EXPECT_FALSE(hex_digit_value('G'));
    const struct {
        char c;
        unsigned value;
    } hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}};
    for (const auto& h : hex) EXPECT_EQ(hex_digit_value(h.c), h.value) << h.c;
    EXPECT_TRUE(is_ascii_lower('a') && is_ascii_lower('z') && !is_ascii_lower('A'));
    EXPECT_TRUE(is_ascii_upper('A') && is_ascii_upper('Z') && !is_ascii_upper('a'));
}

TEST(Ascii, JsonWhiteSpaceLeavesOutFormFeed) {
    for (char c : std::string(" \t\n\r")) EXPECT_TRUE(is_json_white_space(c) && is_ascii_white_space(c)) << int(c);
    EXPECT_TRUE(is_ascii_white_space('\f'));
    EXPECT_FALSE(is_json_white_space('\f'));
    EXPECT_FALSE(is_json_white_space('\v') || is_ascii_white_space('\v'));
}

}  // namespace
}  // namespace movra::text
