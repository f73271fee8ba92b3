#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "text/utf8.hpp"

namespace movra::text {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

namespace {

// The ASCII characters with the White_Space property; any other ASCII byte ends a trim at once,
// so only non-ASCII characters need the property lookup.
bool is_ascii_white_space_property(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The code point at s[i] and its length in bytes, delimited as for_each_code_point does.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& len) {
    char32_t c = 0;
    for_each_code_point(s.substr(i, 4), [&](char32_t cp, std::size_t at, std::size_t n) {
        if (at == 0) {
            c = cp;
            len = n;
        }
    });
    return c;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!is_ascii_white_space_property(b)) break;
            ++i;
            continue;
        }
        std::size_t len = 1;
        if (!is_white_space(code_point_at(s, i, len))) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    // Forward, so that code points are delimited as everywhere else; ASCII needs no lookup.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!is_ascii_white_space_property(b)) end = i + 1;
            ++i;
            continue;
        }
        std::size_t len = 1;
        if (!is_white_space(code_point_at(s, i, len))) end = i + len;
        i += len;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string remove_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t len) {
        if (!is_white_space(c)) out.append(s.substr(at, len));
    });
    return out;
}

std::u32string to_lower(char32_t c) {
    if (c < 0x80) return std::u32string(1, c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    // One code point alone, in the root locale: no neighbours, so no context-dependent forms
    // (a capital sigma always becomes the ordinary small sigma).
    UChar src[2];
    int32_t src_len = 0;
    UBool error = false;
    U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
    if (error) return std::u32string(1, c);
    UChar dst[8];  // full lower-case mappings are at most three code points
    UErrorCode status = U_ZERO_ERROR;
    int32_t dst_len = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status) || dst_len > 8) return std::u32string(1, c);
    std::u32string out;
    for (int32_t i = 0; i < dst_len;) {
        UChar32 cp;
        U16_NEXT(dst, i, dst_len, cp);
        out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t len) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            return;
        }
        std::u32string lower = to_lower(c);
        if (lower.size() == 1 && lower[0] == c) {
            out.append(s.substr(at, len));
            return;
        }
        for (char32_t l : lower) append_utf8(out, l);
    });
    return out;
}

}  // namespace movra::text
