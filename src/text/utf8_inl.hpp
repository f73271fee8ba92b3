/*
 * Walks a UTF-8 text one code point at a time, taking each length from the lead byte alone without
 * checking continuation bytes.
 */
#pragma once
// Inline part of utf8.hpp.

#include <cstddef>
#include <cstdint>

namespace movra::text {

template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<std::uint8_t>(s[i]);
        std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text shrinks to the bytes left, so nothing past s
        // is read.
        if (i + len > s.size()) len = s.size() - i;
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
        f(c, i, len);
        i += len;
    }
}

}  // namespace movra::text
