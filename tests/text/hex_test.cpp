#include "text/hex.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace movra::text
