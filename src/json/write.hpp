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
// A JSON string: ", \ and the controls escaped (\b \t \n \f \r, else \u00xx); the rest as is.
void write_string(std::string& out, std::string_view s);
void write_float(std::string& out, double x);
void write_uint(std::string& out, std::uint64_t x);
void write_int(std::string& out, std::int64_t x);

}  // namespace movra::json
