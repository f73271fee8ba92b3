#pragma once
// The ways of reading a run of a packet's bytes, in one list: the page offers them for a selected
// range of bytes or bits (POST /api/readings) and the solver tries those that have a form of its own,
// each at the same scales. The expressions are written here only, so that the page writes none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movra::studio {

// How the solver reads a candidate fast, without evaluating its expression frame by frame.
enum class ReadingForm : std::uint8_t { U8, U16le, U16be, U16leMasked, MinutesSeconds };

struct ReadingKind {
    std::string_view name;            // the page's word for it
    std::uint32_t bytes = 1;          // how many bytes it reads, from the first of the range
    std::string_view pattern;         // its expression: {0} the first byte's position, {1} the next's
    std::optional<ReadingForm> form;  // none: offered to the page, not tried by the solver
    bool swapped = false;             // for the solver: the pair's bytes are read second first
};

// In the order the page lists them and the solver breaks ranking ties: per position u8, u16le, u16be,
// masked u16le, and the two orders of minutes and seconds (the solver's own), the others among them.
inline constexpr ReadingKind READINGS[] = {
    {"u8", 1, "u8[{0}]", ReadingForm::U8},
    {"i8", 1, "i8[{0}]", std::nullopt},
    {"u16le", 2, "u16le[{0}]", ReadingForm::U16le},
    {"u16be", 2, "u16be[{0}]", ReadingForm::U16be},
    {"i16le", 2, "i16le[{0}]", std::nullopt},
    {"i16be", 2, "i16be[{0}]", std::nullopt},
    {"u16le & 0x7fff", 2, "u16le[{0}] & 0x7fff", ReadingForm::U16leMasked},
    {"min:sec", 2, "u8[{0}] * 60 + u8[{1}]", ReadingForm::MinutesSeconds},
    {"sec:min", 2, "u8[{1}] * 60 + u8[{0}]", ReadingForm::MinutesSeconds, true},
    {"u24le", 3, "u24le[{0}]", std::nullopt},
    {"u32le", 4, "u32le[{0}]", std::nullopt},
};

// The widest reading, in bytes: the longest run of bytes the page lets a person select.
inline constexpr std::uint32_t READING_MOST_BYTES = 4;

struct ReadingScale {
    std::string_view label;   // the page's button
    std::string_view suffix;  // appended to the reading
    double factor;
};

inline constexpr ReadingScale READING_SCALES[] = {
    {"× 1", "", 1.0}, {"÷ 10", " / 10", 0.1}, {"÷ 100", " / 100", 0.01}, {"÷ 1000", " / 1000", 0.001}, {"× 10", " * 10", 10.0}};

// The expression of `kind` over the bytes from `first`.
std::string reading_text(const ReadingKind& kind, std::uint32_t first);

// `base` at a scale: a reading of more than one term is bracketed, so that the scale applies to all of it.
std::string scaled_expr(const std::string& base, std::string_view suffix);

struct NamedReading {
    std::string name;
    std::string expr;
    bool solver = false;  // whether the solver tries it
};

// The readings of `bytes` bytes from `first`, as READINGS lists them; none for a width no reading has.
std::vector<NamedReading> byte_readings(std::uint32_t first, std::uint32_t bytes);

// The readings of bits lo..hi (bit 0 the lowest) of byte `at`: unsigned, and in two's complement
// when there is more than one bit; none unless lo <= hi <= 7.
std::vector<NamedReading> bit_readings(std::uint32_t at, std::uint32_t lo, std::uint32_t hi);

}  // namespace movra::studio
