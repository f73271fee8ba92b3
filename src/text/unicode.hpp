#pragma once
// Unicode properties and mappings, by code point (backed by ICU). The texts are valid UTF-8.

#include <string>
#include <string_view>

namespace movra::text {

// The White_Space property.
bool is_white_space(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
bool is_alphanumeric(char32_t c);

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Removes every White_Space character.
std::string remove_white_space(std::string_view s);

// Full lower-case mapping of each code point on its own, without context: U+0130 becomes
// "i" followed by U+0307, and a final sigma is not special.
std::string to_lower(std::string_view s);
std::u32string to_lower(char32_t c);

}  // namespace movra::text
