#pragma once
// ASCII character classes and case folding: the one copy every reader and checker uses, so that
// a digit or a white space means the same thing in JSON, YAML, captures and registry files.

#include <optional>
#include <string>
#include <string_view>

namespace movra::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }

// A hexadecimal digit's value, either case; none for any other byte.
constexpr std::optional<unsigned> hex_digit_value(char c) {
    if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}
constexpr bool is_hex_digit(char c) { return hex_digit_value(c).has_value(); }

// Space, \t, \n, \f, \r (not vertical tab).
constexpr bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// What JSON allows between tokens: space, \t, \n, \r.
constexpr bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
// Only A to Z change; every other byte, also of multi-byte characters, stays.
std::string ascii_lower(std::string_view s);
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

}  // namespace movra::text
