#pragma once
// UTF-8 validation, decoding and encoding. Every edge where bytes come in validates with these.

#include <optional>
#include <string>
#include <string_view>

namespace movra::text {

bool valid_utf8(std::string_view bytes);

// The length of the well-formed sequence at bytes[i], or 0 where none begins.
std::size_t utf8_length_at(std::string_view bytes, std::size_t i);

// U+FFFD, as UTF-8.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the maximal ill-formed subsequence at bytes[i], where no well-formed sequence
// begins (utf8_length_at is 0): the bytes one U+FFFD stands for, at least 1.
std::size_t ill_formed_length_at(std::string_view bytes, std::size_t i);

// The text with each maximal ill-formed subsequence as one U+FFFD, as browsers decode UTF-8.
std::string replace_invalid_utf8(std::string_view bytes);
// The text with each byte that is not part of a well-formed sequence written as "\xNN", so that a
// name that is not UTF-8 can be shown whole in UTF-8 text.
std::string escape_invalid_utf8(std::string_view bytes);

// The code points of a valid UTF-8 text; none when the bytes are not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
std::string encode_utf8(std::u32string_view code_points);

// Calls f(code_point, byte_offset, byte_length) for each code point of a valid UTF-8 text.
template <typename F>
void for_each_code_point(std::string_view s, F&& f);

}  // namespace movra::text

#include "text/utf8_inl.hpp"
