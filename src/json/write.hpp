#pragma once
// Compact JSON text: no white space outside strings; sorted objects in key-byte order, the others
// as built; floats in their shortest round-trip form (150.0, 1e+16), not-finite ones as null.

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace movra::json {

std::string to_text(const Value& value);
void write(std::string& out, const Value& value);

// Pieces for writers that put members in an order of their own.
// A JSON string: ", \ and the controls escaped (\b \t \n \f \r, else \u00xx); each maximal run of
// bytes that is not UTF-8 written as one U+FFFD; the rest as is.
void write_string(std::string& out, std::string_view s);
void write_float(std::string& out, double x);
void write_uint(std::string& out, std::uint64_t x);
void write_int(std::string& out, std::int64_t x);

// The most a JSON string of `bytes` bytes of text can take, whoever wrote it: each byte a
// six-character escape at worst (a control as \u00xx; a code point of two to four bytes as one or
// two \uxxxx), in its quotes.
constexpr std::size_t most_string_bytes(std::size_t bytes) { return 6 * bytes + 2; }

}  // namespace movra::json
