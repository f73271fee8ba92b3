#pragma once
// Which bytes of a payload, and which bits of each, an expression of the table language reads:
// the marks Map draws over its byte grid for each reading.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/model.hpp"
#include "json/value.hpp"

namespace movra::studio {

// One byte position a reading reads and the bits of that byte it reads (bit 0 the lowest).
struct ByteMark {
    std::uint64_t position = 0;
    std::uint8_t bits = 0;
    friend bool operator==(const ByteMark&, const ByteMark&) = default;
};

// The marks of `expr`, by position, only bytes with some bit read. A mask by a constant (`x & 15`)
// or a shift by a constant of 0 to 32 (`x >> 4`) narrows the bits below it; a signed reader of
// which any bit from its top one up is kept also reads its top bit, which fills those bits. Any
// other node reads every bit of what is below it.
std::vector<ByteMark> byte_marks(const core::Expr& expr);

// For each text, in order: [[position, bits], ...] of its marks, or {"error": the compiler's
// message} when it does not compile.
json::Value reads_json(std::span<const std::string> exprs);

}  // namespace movra::studio
