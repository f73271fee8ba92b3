/*
 * Builds the texts that reader messages use: a list of expected names, and a string in double
 * quotes with its awkward characters escaped.
 */
#include "text/quote.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace movra::text {

std::string one_of(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three or more names, or none, take this form; an empty span gives just "one of ".
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t len) {
        switch (c) {
            case U'\0': out += "\\0"; return;
            case U'\t': out += "\\t"; return;
            case U'\r': out += "\\r"; return;
            case U'\n': out += "\\n"; return;
            case U'\\': out += "\\\\"; return;
            case U'"': out += "\\\""; return;
            default: break;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            out.append(s.substr(at, len));
    });
    out += '"';
    return out;
}

}  // namespace movra::text
