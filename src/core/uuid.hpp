#pragma once
// The two forms of UUID texts: the one the core compares, and the one it hands its owner.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace movra::core {

// Lower case, no dashes, a UUID on the Bluetooth base UUID as its four characters.
std::string normalize_uuid(std::string_view text);
// The form handed to owners: 8-4-4-4-12 for 32 characters, else the normalized text.
std::string dashed_uuid(std::string_view text);
// Lower-case hexadecimal, two digits a byte: the form of a frame the core asks to write.
std::string hex_text(std::span<const std::uint8_t> bytes);

}  // namespace movra::core
