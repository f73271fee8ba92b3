/*
 * Converts between bytes and lower-case hexadecimal text. Encoding splits each byte into two
 * nibbles. Decoding goes through hex_decode_into, whose fast path reads the HEX_HIGH and HEX_LOW
 * tables built here from DIGITS, and falls back to hex_decode_spaced when it meets white space or
 * bad bytes.
 */
#include "text/hex.hpp"

#include <array>

#include "text/ascii.hpp"

namespace movra::text {

namespace {

// Each byte's digit value; 16 for a byte that is no hexadecimal digit.
constexpr auto DIGITS = [] {
    std::array<std::uint8_t, 256> table{};
    // 16 marks a non-digit: every real digit value is below 16, so one comparison separates them.
    table.fill(16);
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    return table;
}();

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High nibble first, so 0x3C gives "3c".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

namespace detail {

// 'a' maps to 0xA0 here and 'f' to 0x0F in HEX_LOW, so the pair "af" ORs to 0xAF. A non-digit in
// either place leaves 0x100 in the result.
const std::array<std::uint16_t, 256> HEX_HIGH = [] {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b)
        table[b] = DIGITS[b] < 16 ? static_cast<std::uint16_t>(DIGITS[b] << 4) : HEX_NO_DIGIT;
    return table;
}();
const std::array<std::uint16_t, 256> HEX_LOW = [] {
    std::array<std::uint16_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) table[b] = DIGITS[b] < 16 ? DIGITS[b] : HEX_NO_DIGIT;
    return table;
}();

// Digits pair up across any white space; an odd count is reported before a bad pair.
std::expected<void, std::string> hex_decode_spaced(std::string_view text, Bytes& out) {
    // Cleared because the fast path may already have resized `out` and filled it with half-decoded
    // bytes.
    out.clear();
    out.reserve(text.size() / 2);
    std::size_t count = 0;
    std::uint8_t high = 0;
    bool bad = false;
    for (char c : text) {
        if (is_ascii_white_space(c)) continue;
        const std::uint8_t digit = DIGITS[static_cast<unsigned char>(c)];
        if (count++ % 2 == 0) {
            high = digit;
        } else if ((high | digit) >= 16) {
            bad = true;
        } else if (!bad) {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
        }
    }
    if (count % 2 != 0) return std::unexpected(std::string("hex with an odd number of digits"));
    if (bad) return std::unexpected(std::string("not hex"));
    return {};
}

}  // namespace detail

std::expected<Bytes, std::string> hex_decode(std::string_view text) {
    Bytes out;
    if (auto done = hex_decode_into(text, out); !done) return std::unexpected(std::move(done.error()));
    return out;
}

}  // namespace movra::text
