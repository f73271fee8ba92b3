#pragma once
// Bytes as text: lower-case hexadecimal, two digits a byte, no separators.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace movra::text {

using Bytes = std::vector<std::uint8_t>;

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Drops ASCII white space anywhere (not vertical tab); then "hex with an odd number of digits"
// or "not hex".
std::expected<Bytes, std::string> hex_decode(std::string_view text);
// The same, into `out` (its room is reused; its content is unspecified after a failure).
std::expected<void, std::string> hex_decode_into(std::string_view text, Bytes& out);

}  // namespace movra::text
