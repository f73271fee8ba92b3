#pragma once
// The parts of a serialized address that the window's rules look at.

#include <optional>
#include <string>
#include <string_view>

namespace movra::app {

struct AddressParts {
    std::string scheme;                // lower case
    std::optional<std::string> host;   // as written, percent escapes kept; none without an authority
    std::optional<std::string> query;  // without the "?", escapes kept; none when there is no "?"
};

// None when the text is no absolute address.
std::optional<AddressParts> split_address(std::string_view address);

// The value of the first application/x-www-form-urlencoded pair of `query` whose decoded key is
// exactly `key`: "+" is a blank, percent escapes are decoded, bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> form_value(std::string_view query, std::string_view key);

}  // namespace movra::app
