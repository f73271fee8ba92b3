/*
 * Reads the numbers of a note written as key=value words. note_values splits the text at Unicode
 * white space into words and keeps those with a single '=' and a non-empty key. It takes the value
 * only when strict_decimal reads it in full as a plain decimal, and a later word with the same key
 * replaces an earlier one. For example, "power=230 cad=9x a=b=1 =3" gives only power 230.
 */
#include "studio/workbench/note_values.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace movra::studio {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from `at`; answers how many there were.
std::size_t digits(std::string_view s, std::size_t& at) {
    const std::size_t start = at;
    while (at < s.size() && is_digit(s[at])) ++at;
    return at - start;
}

// The decimal exponent of the first significant digit of `mantissa` (digits and one point),
// shifted by `exponent`; used only to tell an overflow from an underflow.
std::int64_t magnitude(std::string_view mantissa, std::int64_t exponent) {
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    // For "123.4" the point is at 3 and the first significant digit at 0, so lead is 2 (1.234e2);
    // for "0.05" it is 1 - 3 = -2 (5e-2).
    const auto lead = first < point ? static_cast<std::int64_t>(point - first) - 1
                                    : static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first);
    return lead + exponent;
}

}  // namespace

std::optional<double> strict_decimal(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars reads a '-' but not a '+'; only the
    // text from body on is given to it.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const std::size_t body = at;
    std::size_t count = digits(text, at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        count += digits(text, at);
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while "." and
    // "" do not.
    if (count == 0) return std::nullopt;
    const std::size_t mantissa_end = at;
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool exponent_negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
        const std::size_t exponent_start = at;
        if (digits(text, at) == 0) return std::nullopt;
        std::string_view run = text.substr(exponent_start, at - exponent_start);
        // An exponent too long for int64 is set to half the maximum, so negating it here and
        // adding the lead in magnitude stay in range.
        if (std::from_chars(run.data(), run.data() + run.size(), exponent).ec != std::errc())
            exponent = std::numeric_limits<std::int64_t>::max() / 2;
        if (exponent_negative) exponent = -exponent;
    }
    // Anything left after the exponent, such as a unit in "230W", refuses the value.
    if (at != text.size()) return std::nullopt;

    double value = 0;
    const std::string_view number = text.substr(body);
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // from_chars reports out of range both for numbers too large and for numbers too small, and
    // the magnitude tells the two apart. "1e400" has magnitude 400 and is refused, while "1e-400"
    // has magnitude -400 and is read as zero.
    if (parsed.ec == std::errc::result_out_of_range) {
        if (magnitude(text.substr(body, mantissa_end - body), exponent) > 0) return std::nullopt;
        value = 0;
    } else if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::map<std::string, double> note_values(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    text::for_each_code_point(text, [&](char32_t c, std::size_t offset, std::size_t length) {
        if (text::is_white_space(c)) {
            if (start != std::string_view::npos) tokens.push_back(text.substr(start, offset - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = offset;
        }
        (void)length;
    });
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));

    std::map<std::string, double> values;
    for (std::string_view token : tokens) {
        const std::size_t equals = token.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string_view value_text = token.substr(equals + 1);
        if (value_text.find('=') != std::string_view::npos) continue;
        if (auto value = strict_decimal(value_text)) values.insert_or_assign(std::string(token.substr(0, equals)), *value);
    }
    return values;
}

}  // namespace movra::studio
