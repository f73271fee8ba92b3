// The two forms of UUID texts and frames as hex text.

#include "core/uuid.hpp"

#include <fmt/format.h>

#include "text/hex.hpp"
#include "text/unicode.hpp"

namespace movra::core {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string normalize_uuid(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != '-') kept.push_back(c);
    // Each code point on its own, without context: U+0130 becomes two code points.
    std::string out = text::to_lower(kept);
    const std::string_view v = out;
    if (v.size() == 32 && v.substr(0, 4) == "0000" && v.substr(8, 16) == "0000100080000080" &&
        v.substr(24, 8) == "5f9b34fb")
        return std::string(v.substr(4, 4));
    return out;
}

std::string dashed_uuid(std::string_view text) {
    std::string n = normalize_uuid(text);
    if (n.size() != 32) return n;
    // A cut inside a multi-byte character would split it into invalid UTF-8: such a text is
    // handed on as it is.
    for (std::size_t cut : {8, 12, 16, 20})
        if (is_continuation(n[cut])) return n;
    const std::string_view v = n;
    return fmt::format("{}-{}-{}-{}-{}", v.substr(0, 8), v.substr(8, 4), v.substr(12, 4), v.substr(16, 4),
                       v.substr(20, 12));
}

std::string hex_text(std::span<const std::uint8_t> bytes) { return text::hex_encode(bytes); }

}  // namespace movra::core
