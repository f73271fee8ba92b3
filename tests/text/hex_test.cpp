#include "text/hex.hpp"

#include <gtest/gtest.h>

#include "text/ascii.hpp"

namespace movra::text {
namespace {

TEST(Hex, EncodesLowerCaseWithoutSeparators) {
    EXPECT_EQ(hex_encode(Bytes{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(hex_encode(Bytes{}), "");
    EXPECT_EQ(hex_encode(Bytes{0x00, 0x10, 0x9B}), "00109b");
}

TEST(Hex, DecodesOrNamesTheFault) {
    struct Case {
        std::string text;
        std::expected<Bytes, std::string> result;
    };
    const std::string odd = "hex with an odd number of digits";
    const std::string not_hex = "not hex";
    const Case cases[] = {
        {"0A ff", Bytes{0x0A, 0xFF}},
        {"0a\nff", Bytes{0x0A, 0xFF}},
        {"0 a f f", Bytes{0x0A, 0xFF}},
        {"\t0a\r\n\fff ", Bytes{0x0A, 0xFF}},
        {"", Bytes{}},
        {" \n ", Bytes{}},
        {"abc", std::unexpected(odd)},
        {"0a\v", std::unexpected(odd)},  // vertical tab is kept and counted
        {"zz", std::unexpected(not_hex)},
        {"0x12", std::unexpected(not_hex)},
        {"\xC3\xA9\xC3\xA9", std::unexpected(not_hex)},
        {"0a\v0", std::unexpected(not_hex)},
        {"00\xC2\xA0", std::unexpected(not_hex)},  // no-break space is not ASCII white space
        // Bare pairs are decoded the short way; anything else among them sends the text the long way.
        {"0aFf9B", Bytes{0x0A, 0xFF, 0x9B}},
        {"0a f", std::unexpected(odd)},
        {"0a  ff", Bytes{0x0A, 0xFF}},
        {"g0", std::unexpected(not_hex)},
        {"0g", std::unexpected(not_hex)},
        {"00/:@G`g", std::unexpected(not_hex)},  // each byte just outside a range of digits
    };
    for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.result) << c.text;
}

// A list used again holds exactly the new bytes, whichever way they were decoded.
TEST(Hex, DecodesIntoAListUsedAgain) {
    Bytes out{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(hex_decode_into("0aff", out));
    EXPECT_EQ(out, (Bytes{0x0A, 0xFF}));
    ASSERT_TRUE(hex_decode_into("01 02 03", out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    ASSERT_TRUE(hex_decode_into("", out));
    EXPECT_EQ(out, Bytes{});
    ASSERT_TRUE(hex_decode_into("c0ffee", out));
    EXPECT_EQ(out, (Bytes{0xC0, 0xFF, 0xEE}));
}

// Every byte value in every place of a short text, decoded as a plain reading of the rules
// decodes it: the pair tables and the short way agree with it byte for byte.
TEST(Hex, EveryByteInEveryPlaceAsThePlainReading) {
    const auto plain = [](std::string_view text) -> std::expected<Bytes, std::string> {
        std::string digits;
        for (char c : text)
            if (!is_ascii_white_space(c)) digits.push_back(c);
        if (digits.size() % 2 != 0) return std::unexpected(std::string("hex with an odd number of digits"));
        Bytes out;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const auto high = hex_digit_value(digits[i]), low = hex_digit_value(digits[i + 1]);
            if (!high || !low) return std::unexpected(std::string("not hex"));
            out.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
        }
        return out;
    };
    Bytes reused{9, 9, 9};
    // Pairs of no set bits, where a byte that is no digit is the only bit of the union; and
    // digits of both cases.
    for (const std::string base : {"0000", "c0FfEe12", "9aB7d3"}) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string text = base;
                text[at] = static_cast<char>(b);
                EXPECT_EQ(hex_decode(text), plain(text)) << at << " " << b;
                const auto into = hex_decode_into(text, reused);
                ASSERT_EQ(into.has_value(), plain(text).has_value()) << at << " " << b;
                if (into) {
                    EXPECT_EQ(reused, *plain(text)) << at << " " << b;
                }
            }
        }
    }
}

}  // namespace
}  // namespace movra::text
