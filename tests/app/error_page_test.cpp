/*
 * Checks the start-failure page: error_page_address wraps an HTML-escaped message in fixed markup
 * and percent-encodes the whole page into a data address, and start_error_line formats the message
 * for standard error. page_of reverses the encoding so page cases can be written as plain HTML,
 * while the direct tests pin the exact encoded text and the set of characters it may contain.
 */
#include "app/error_page.hpp"

#include <string>

#include <gtest/gtest.h>

namespace movra::app {
namespace {

// Every address must start with this; page_of strips it before decoding.
constexpr std::string_view prefix = "data:text/html;charset=utf-8,";

// Undoes the percent-encoding, so a case can state the page as the window shows it.
std::string page_of(std::string_view address) {
    EXPECT_TRUE(address.starts_with(prefix)) << address;
    address.remove_prefix(prefix.size());
    std::string page;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] == '%') {
            // Each escape is read as the two characters after the percent, in base 16; well-formed
            // escapes are assumed.
            page += static_cast<char>(std::stoi(std::string(address.substr(i + 1, 2)), nullptr, 16));
            // Together with the loop's increment this moves past all three characters of the
            // escape.
            i += 2;
        } else {
            page += address[i];
        }
    }
    return page;
}

// The fixed markup around the message; every decoded page must equal head, the escaped message,
// then tail.
const std::string head =
    "<body style=\"font:15px/1.5 -apple-system,Segoe UI,sans-serif;margin:48px;color:#1a202c\">"
    "<h2>Movra Studio could not start</h2><pre style=\"white-space:pre-wrap\">";
const std::string tail = "</pre></body>";

struct PageCase {
    const char* what;
    std::string message;
    std::string shown;  // what stands between the fixed pieces
};

class ErrorPage : public testing::TestWithParam<PageCase> {};

TEST_P(ErrorPage, HoldsTheEscapedMessageBetweenTheFixedPieces) {
    EXPECT_EQ(page_of(error_page_address(GetParam().message)), head + GetParam().shown + tail);
}

// Only &, < and > are escaped while quotes stay as they are, and & is escaped first so an entity
// already in the message is shown literally, as &amp;lt;. Newlines and UTF-8 bytes pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorPage,
    testing::Values(PageCase{"empty", "", ""},
                    PageCase{"markup", "a <b> & \"c\" 'd'", "a &lt;b&gt; &amp; \"c\" 'd'"},
                    PageCase{"an entity already there", "x &lt; y", "x &amp;lt; y"},
                    PageCase{"ampersand before angle", "&<>", "&amp;&lt;&gt;"},
                    PageCase{"lines", "The registry in /r does not load:\none\ntwo",
                             "The registry in /r does not load:\none\ntwo"},
                    PageCase{"non-ASCII", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"}),
    [](const auto& param_info) {
        // Each case's what becomes its test name, with every character other than a letter or
        // digit turned into an underscore, since parameter names allow only those.
        std::string name = param_info.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Letters, digits and - _ . ~ stay raw; every other byte, including space, newline and each byte
// of a multibyte character, becomes a percent escape in upper-case hex. The < is escaped as HTML
// first, so it appears as %26lt%3B.
TEST(ErrorPageAddress, EncodesEveryByteButUnreservedOnesInUpperCaseHex) {
    EXPECT_EQ(error_page_address("a-b_c.d~e Z9<=\n\xC3\xA9/:,;%#\"'"),
              std::string(prefix) + "%3Cbody%20style%3D%22font%3A15px%2F1.5%20-apple-system%2CSegoe%20UI%2Csans-serif%3B"
                                    "margin%3A48px%3Bcolor%3A%231a202c%22%3E%3Ch2%3EMovra%20Studio%20could%20not%20start%3C"
                                    "%2Fh2%3E%3Cpre%20style%3D%22white-space%3Apre-wrap%22%3E"
                                    "a-b_c.d~e%20Z9%26lt%3B%3D%0A%C3%A9%2F%3A%2C%3B%25%23%22%27"
                                    "%3C%2Fpre%3E%3C%2Fbody%3E");
}

// Feeds all 256 byte values through in one message, so any byte the encoder left raw would show up
// here.
TEST(ErrorPageAddress, HoldsNoRawCharacterThatEndsOrBreaksADataAddress) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string address = error_page_address(all);
    std::string_view body = address;
    body.remove_prefix(prefix.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // Only unreserved characters and the percent sign may appear in the encoded part.
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' ||
                    c == '%')
            << "raw byte " << int(static_cast<unsigned char>(c)) << " at " << i;
        if (c == '%') {
            // Checked first so reading the two hex digits cannot run past the end.
            ASSERT_LT(i + 2, body.size());
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(body[i + 1])) && !std::islower(body[i + 1]) &&
                        std::isxdigit(static_cast<unsigned char>(body[i + 2])) && !std::islower(body[i + 2]));
        }
    }
    // Decoding gives back the fixed pieces, the 256 message bytes and the growth from HTML
    // escaping: & grows by 4 to &amp;, and < and > by 3 each to &lt; and &gt;.
    EXPECT_EQ(page_of(address).size(), head.size() + tail.size() + 256 + 4 + 3 + 3);
}

// The line is the program's name, a colon and space, the message, and a newline.
TEST(StartErrorLine, IsOneLineWithTheProgramsName) {
    EXPECT_EQ(start_error_line("no free port: x"), "Movra Studio: no free port: x\n");
}

}  // namespace
}  // namespace movra::app
