/*
 * Applies the one-character ascii_lower to whole strings: a lowered copy, and a case-blind
 * comparison that is false for unequal lengths.
 */
#include "text/ascii.hpp"

#include <algorithm>

namespace movra::text {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace movra::text
