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
    };
    for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace movra::text
