#pragma once
// The numbers a typed note carries: its key=value tokens whose value is a plain decimal number.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace movra::studio {

// A decimal number from the first character to the last: an optional sign, digits with at most
// one point and at least one digit, then optionally e/E, a sign and digits. The nearest double;
// none for any other text and for a number beyond the range of a double.
std::optional<double> strict_decimal(std::string_view text);

// The text split at runs of White_Space; each token "key=value" with a non-empty key (as typed)
// and a strict decimal value adds key -> value, a later token replacing an earlier one.
std::map<std::string, double> note_values(std::string_view text);

}  // namespace movra::studio
