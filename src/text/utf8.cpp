/*
 * Checks, repairs and converts UTF-8. `sequence_length` is the single test of a well-formed
 * sequence: validation, decoding, replacement and escaping all step through text by it. Only where
 * it returns 0 do replace_invalid_utf8 and escape_invalid_utf8 handle the bad bytes their own way.
 * append_utf8 is the way back from code points to bytes.
 */
#include "text/utf8.hpp"

#include <cstdint>

namespace movra::text {

namespace {

// Length of the well-formed sequence at s[i], or 0 when it is not one (overlong forms,
// surrogates and code points past U+10FFFF are refused).
std::size_t sequence_length(std::string_view s, std::size_t i) {
    // `i` must be below s.size(). The lead byte is read unchecked, while `cont` checks the bound
    // for each following byte.
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    auto cont = [&](std::size_t k) { return i + k < s.size() && (byte(k) & 0xC0) == 0x80; };
    std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return 1;
    // Below 0xC2 are stray continuation bytes and the leads 0xC0 and 0xC1, which could only encode
    // overlong two-byte forms.
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) return cont(1) ? 2 : 0;
    if (b0 < 0xF0) {
        if (!cont(1) || !cont(2)) return 0;
        std::uint8_t b1 = byte(1);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
        if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (b0 < 0xF5) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        std::uint8_t b1 = byte(1);
        if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && b1 >= 0x90) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

std::size_t utf8_length_at(std::string_view bytes, std::size_t i) { return sequence_length(bytes, i); }

// Counts the lead byte plus the continuation bytes that still fit a valid sequence. The count is
// at least 1, so a call where sequence_length gave 0 always advances. "\xE2\x82A" gives 2: one
// replacement for both bytes, then "A". "\xE0\x80" gives 1, since 0x80 is below the 0xA0 that 0xE0
// requires.
std::size_t ill_formed_length_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
    }
    // The lead byte and the continuation bytes that could still have begun a sequence with it.
    std::size_t j = i + 1;
    for (int k = 0; k < need && j < s.size(); ++k, ++j) {
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < lower || c > upper) break;
        // Only the second byte has a narrowed range; later bytes may be any continuation byte.
        lower = 0x80;
        upper = 0xBF;
    }
    return j - i;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t len = sequence_length(s, i); len > 0) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        out += REPLACEMENT_CHARACTER;
        i += ill_formed_length_at(s, i);
    }
    return out;
}

std::string escape_invalid_utf8(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t len = sequence_length(s, i); len > 0) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        // Escapes one byte at a time, unlike replace_invalid_utf8: "\xE2\x82" becomes the eight
        // characters \xe2\x82.
        const auto b = static_cast<unsigned char>(s[i++]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t len = sequence_length(bytes, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    // Validated first, so for_each_code_point only ever sees well-formed input. Reserving one code
    // point per byte is an upper bound.
    if (!valid_utf8(bytes)) return std::nullopt;
    std::u32string out;
    out.reserve(bytes.size());
    for_each_code_point(bytes, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past the last code point cannot be encoded; they become U+FFFD.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // For U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    // One byte per code point is only a lower bound; longer encodings grow the string.
    out.reserve(code_points.size());
    for (char32_t c : code_points) append_utf8(out, c);
    return out;
}

}  // namespace movra::text
