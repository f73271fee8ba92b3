#pragma once
// Bytes as text: lower-case hexadecimal, two digits a byte, no separators.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movra::text {

using Bytes = std::vector<std::uint8_t>;

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Drops ASCII white space anywhere (not vertical tab); then "hex with an odd number of digits"
// or "not hex".
std::expected<Bytes, std::string> hex_decode(std::string_view text);

namespace detail {
// Each byte's value as the high and as the low digit of a pair; a byte that is no digit has
// HEX_NO_DIGIT set in both, so one test of the pairs' union finds it.
constexpr std::uint16_t HEX_NO_DIGIT = 0x100;
extern const std::array<std::uint16_t, 256> HEX_HIGH;
extern const std::array<std::uint16_t, 256> HEX_LOW;
// Any text that is not bare pairs of digits.
std::expected<void, std::string> hex_decode_spaced(std::string_view text, Bytes& out);
}  // namespace detail

// As hex_decode, into `out` (its room is reused; its content is unspecified after a failure).
// Inline: it runs for every packet of a capture, most of them a few bytes, where a call's own
// cost is most of the work.
inline std::expected<void, std::string> hex_decode_into(std::string_view text, Bytes& out) {
    // Most texts are bare pairs of digits: decoded straight into place, a byte that is no digit
    // noted on the way. White space or any other byte leaves the text to the slower reading.
    if (text.size() % 2 == 0) [[likely]] {
        const std::size_t n = text.size() / 2;
        out.resize(n);
        // Through local pointers: a byte store may alias anything, the vector's own pointers too.
        std::uint8_t* to = out.data();
        const auto* from = reinterpret_cast<const unsigned char*>(text.data());
        unsigned any = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned pair = detail::HEX_HIGH[from[2 * i]] | detail::HEX_LOW[from[2 * i + 1]];
            any |= pair;
            to[i] = static_cast<std::uint8_t>(pair);
        }
        if (any < detail::HEX_NO_DIGIT) [[likely]] return {};
    }
    return detail::hex_decode_spaced(text, out);
}

}  // namespace movra::text
