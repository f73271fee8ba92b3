/*
 * Turns a device's name into a file-name stem: trimmed, each code point mapped to one lower-case
 * ASCII letter, digit or "-".
 */
#include "capture/helpers.hpp"

#include <algorithm>

#include "text/unicode.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace movra::capture {

std::string device_slug(std::string_view name) {
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return "device";
    std::string slug;
    slug.reserve(std::min(trimmed.size(), MAX_SLUG_BYTES));
    text::for_each_code_point(trimmed, [&](char32_t c, std::size_t, std::size_t) {
        // Every character gives one byte, so the cut falls between characters.
        if (slug.size() == MAX_SLUG_BYTES) return;
        // A code point past ASCII becomes NUL, which is neither letter nor digit, so it falls to
        // "-"; "Café 2" gives "caf--2".
        const char ascii = c < 0x80 ? static_cast<char>(c) : '\0';
        if (text::is_ascii_letter(ascii) || text::is_ascii_digit(ascii))
            slug.push_back(text::ascii_lower(ascii));
        else
            slug.push_back('-');
    });
    return slug;
}

}  // namespace movra::capture
