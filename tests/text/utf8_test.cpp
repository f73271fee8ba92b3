/*
 * Tests UTF-8 validation and the two repairs of ill-formed input, U+FFFD replacement and
 * backslash-hex escaping. Also tests decoding to and encoding from UTF-32, and a walk over code
 * points that reports each one's byte offset and length.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace movra::text {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    // Some sequences have bit patterns that parse but still fail: overlong forms, surrogates and
    // values past the last code point.
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "power=150", true},
        {"two bytes", "caf\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"truncated two", "\xC3", false},
        {"truncated four", "\xF0\x9F\x98", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"overlong four", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past last code point", "\xF4\x90\x80\x80", false},
        {"byte FF", "a\xFF", false},
        {"missing continuation", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
}

// Text that is not UTF-8 made UTF-8 for where it must be: each maximal ill-formed subsequence one
// U+FFFD (as browsers decode), or each stray byte an escape that tells the bytes apart.
TEST(Utf8, ReplacesOrEscapesWhatIsNotUtf8) {
    const struct {
        const char* name;
        std::string bytes;
        std::string replaced;
        std::string escaped;
    } cases[] = {
        {"valid", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"byte FF", "a\xFF" "b", "a\uFFFD" "b", "a\\xff" "b"},
        {"truncated three, then ASCII", "\xE2\x82" "A", "\uFFFD" "A", "\\xe2\\x82" "A"},
        {"truncated at the end", "x\xF0\x9F\x98", "x\uFFFD", "x\\xf0\\x9f\\x98"},
        {"overlong: each byte", "\xC0\xAF", "\uFFFD\uFFFD", "\\xc0\\xaf"},
        {"surrogate: each byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\\xed\\xa0\\x80"},
        {"lone continuations", "\x80\x80", "\uFFFD\uFFFD", "\\x80\\x80"},
        {"a backslash stays", "\\x41", "\\x41", "\\x41"},
    };
    // A truncated but otherwise well-begun sequence becomes one U+FFFD. Overlong and surrogate
    // sequences become one U+FFFD per byte. The escaped form writes each stray byte as lowercase
    // \xNN and must itself be valid UTF-8.
    for (const auto& c : cases) {
        EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced) << c.name;
        EXPECT_EQ(escape_invalid_utf8(c.bytes), c.escaped) << c.name;
        EXPECT_TRUE(valid_utf8(escape_invalid_utf8(c.bytes))) << c.name;
    }
}

TEST(Utf8, DecodesAndEncodesRoundTrip) {
    std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    auto decoded = decode_utf8(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_EQ(encode_utf8(*decoded), text);
    // A truncated sequence makes decoding fail.
    EXPECT_FALSE(decode_utf8("\xC3"));
}

TEST(Utf8, EncodesUnencodableValuesAsReplacementCharacter) {
    // Surrogates and values past 0x10FFFF have no UTF-8 form, so encoding writes the three bytes
    // of U+FFFD instead of failing.
    EXPECT_EQ(encode_utf8(std::u32string{char32_t{0xD800}}), "\xEF\xBF\xBD");
    EXPECT_EQ(encode_utf8(std::u32string{char32_t{0x110000}}), "\xEF\xBF\xBD");
}

TEST(Utf8, WalksCodePointsWithOffsets) {
    std::string text = "x\xC3\xA9y";
    std::vector<std::tuple<char32_t, std::size_t, std::size_t>> seen;
    // Offsets and lengths count bytes: the two-byte character at offset 1 moves y to offset 3.
    for_each_code_point(text, [&](char32_t c, std::size_t at, std::size_t len) { seen.emplace_back(c, at, len); });
    EXPECT_EQ(seen, (std::vector<std::tuple<char32_t, std::size_t, std::size_t>>{
                        {U'x', 0, 1}, {U'\u00E9', 1, 2}, {U'y', 3, 1}}));
}

}  // namespace
}  // namespace movra::text
