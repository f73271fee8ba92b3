/*
 * Turns the READINGS list and a selected run of bytes or bits into expression text for the page
 * and the solver. reading_text fills a kind's pattern, byte_readings keeps the kinds of the
 * selected width, bit_readings builds shift-and-mask expressions, and scaled_expr appends a scale.
 */
#include "studio/workbench/readings.hpp"

#include <fmt/format.h>

namespace movra::studio {

std::string reading_text(const ReadingKind& kind, std::uint32_t first) {
    // The pattern is only known at run time, hence fmt::runtime; for example min:sec at position 4
    // gives u8[4] * 60 + u8[5].
    return fmt::format(fmt::runtime(kind.pattern), first, first + 1);
}

std::string scaled_expr(const std::string& base, std::string_view suffix) {
    if (suffix.empty()) return base;
    // A space marks more than one term: u8[3] & 15 with " / 10" becomes (u8[3] & 15) / 10.
    if (base.find(' ') != std::string::npos) return fmt::format("({}){}", base, suffix);
    return base + std::string(suffix);
}

std::vector<NamedReading> byte_readings(std::uint32_t first, std::uint32_t bytes) {
    std::vector<NamedReading> out;
    for (const ReadingKind& kind : READINGS)
        if (kind.bytes == bytes) out.push_back({std::string(kind.name), reading_text(kind, first), kind.form.has_value()});
    return out;
}

std::vector<NamedReading> bit_readings(std::uint32_t at, std::uint32_t lo, std::uint32_t hi) {
    // Refusing hi above 7 also keeps width at most 8, so the mask's shift stays within 32 bits.
    if (lo > hi || hi > 7) return {};
    const std::uint32_t width = hi - lo + 1;
    const std::string name = lo == hi ? fmt::format("bit {}", lo) : fmt::format("bits {}–{}", hi, lo);
    const std::uint32_t mask = (1U << width) - 1;
    std::string plain = width == 8 ? fmt::format("u8[{}]", at)
                        : lo != 0  ? fmt::format("(u8[{}] >> {}) & {}", at, lo, mask)
                                   : fmt::format("u8[{}] & {}", at, mask);
    std::vector<NamedReading> out{{name, plain, false}};
    if (width == 1) return out;
    // The top bit of the run is its sign: whole bytes and runs up to bit 7 read as i8 does.
    std::string signed_expr = width == 8 ? fmt::format("i8[{}]", at)
                              : hi == 7  ? fmt::format("i8[{}] >> {}", at, lo)
                                         : fmt::format("({}) - {} * ((u8[{}] >> {}) & 1)", plain, 1U << width, at, hi);
    out.push_back({name + " signed", std::move(signed_expr), false});
    return out;
}

}  // namespace movra::studio
