/*
 * Tests the Unicode helpers: the white space, alphabetic and numeric properties per code point,
 * trimming by the white space property at either end, code point lowercasing without context, and
 * ASCII-only folding and comparison, which leave non-ASCII bytes unchanged.
 */
#include "text/ascii.hpp"
#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace movra::text {
namespace {

TEST(Unicode, ClassifiesCodePoints) {
    struct Case {
        char32_t c;
        bool white, alpha, numeric;
    };
    // A code point can be both letter and number, as U+2167 is here. is_alphanumeric must be
    // exactly the union of the two properties.
    const Case cases[] = {
        {U' ', true, false, false},      {U'\u000B', true, false, false}, {U'\u0085', true, false, false},
        {U'\u00A0', true, false, false}, {U'\u3000', true, false, false}, {U'\u200B', false, false, false},
        {U'a', false, true, false},      {U'\u00E9', false, true, false}, {U'\u4E2D', false, true, false},
        {U'7', false, false, true},      {U'\u0663', false, false, true}, {U'\u2167', false, true, true},
        {U'\u00BD', false, false, true}, {U'_', false, false, false},     {U'-', false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_white_space(c.c), c.white) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_alphabetic(c.c), c.alpha) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_numeric(c.c), c.numeric) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_EQ(is_alphanumeric(c.c), c.alpha || c.numeric) << std::hex << static_cast<unsigned>(c.c);
    }
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, both, start, end;
    };
    // Each case gives the result of trimming both ends, the start only and the end only. Non-ASCII
    // white space such as U+00A0, U+3000, U+2028 and U+0085 is trimmed like ASCII.
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"\u00A0 power \u3000", "power", "power \u3000", "\u00A0 power"},
        {"\u2028a b\u0085", "a b", "a b\u0085", "\u2028a b"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.both) << c.in;
        EXPECT_EQ(trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(trim_end(c.in), c.end) << c.in;
    }
    // White space is dropped anywhere in the text, not only at its ends.
    EXPECT_EQ(remove_white_space(" a\u00A0b\tc\u3000"), "abc");
}

// ASCII is trimmed without looking the property up: it must still agree with it, character by
// character, also beside non-ASCII white space.
TEST(Unicode, TrimAgreesWithTheWhiteSpacePropertyOnEveryAsciiCharacter) {
    // Each ASCII character is put at both ends and beside non-ASCII white space, so trimming must
    // stop or carry on past it exactly as is_white_space says. The x keeps any trim from emptying
    // the text. The U+2028 text empties just when the character is white space.
    for (char32_t c = 0; c < 0x80; ++c) {
        const std::string ch(1, static_cast<char>(c));
        const bool white = is_white_space(c);
        const std::string around = ch + "\u00A0" + ch + "x" + ch + "\u3000" + ch;
        EXPECT_EQ(trim_start(around), white ? "x" + ch + "\u3000" + ch : around) << static_cast<unsigned>(c);
        EXPECT_EQ(trim_end(around), white ? ch + "\u00A0" + ch + "x" : around) << static_cast<unsigned>(c);
        EXPECT_EQ(trim(around).empty(), false) << static_cast<unsigned>(c);
        EXPECT_EQ(trim(ch + "\u2028" + ch).empty(), white) << static_cast<unsigned>(c);
    }
}

TEST(Unicode, LowersEachCodePointWithoutContext) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Power W", "power w"},
        {"\u0130", "i\u0307"},                     // dotted capital I expands to two code points
        {"\u03A3", "\u03C3"},                      // a lone capital sigma
        {"\u039F\u03A3", "\u03BF\u03C3"},          // and at the end of a word: still not the final form
        {"\u00C9T\u00C9", "\u00E9t\u00E9"},
        {"I", "i"},                                // no Turkish rules in the root locale
        {"\u212A", "k"},                           // Kelvin sign
        {"\u00DF", "\u00DF"},
        {"\U00010400", "\U00010428"},             // outside the basic plane
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
    // The char32_t overload returns a u32string because one code point can lower to more than one.
    EXPECT_EQ(to_lower(U'\u0130'), U"i\u0307");
}

TEST(Unicode, FoldsAsciiOnly) {
    EXPECT_EQ(ascii_lower("AbC\u00C9"), "abc\u00C9");
    EXPECT_TRUE(ascii_equal_ignore_case("Heart_Rate", "heart_RATE"));
    EXPECT_FALSE(ascii_equal_ignore_case("\u00C9", "\u00E9"));
    EXPECT_FALSE(ascii_equal_ignore_case("ab", "abc"));
    // ASCII white space here leaves out vertical tab, though the Unicode property counts U+000B as
    // white space.
    for (char c : std::string(" \t\n\f\r")) EXPECT_TRUE(is_ascii_white_space(c));
    EXPECT_FALSE(is_ascii_white_space('\v'));
}

}  // namespace
}  // namespace movra::text
