#pragma once
// The field decoding the core did before it was planned ahead and filled lists in place: every
// mapping's expressions walked as trees, the results gathered in an ordered map. Kept as the
// reference that the core's decoding is held against: the same values, of the same kinds, and
// the same keys out of range. Its rates' memory is written from the rule's table of states, apart
// from the core's code, so that a fault there shows as a disagreement.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/model.hpp"
#include "json/value.hpp"

namespace movra::test {

// How many times each row of the rates' memory was met, for a test to show that its payloads reach
// them all.
struct RateRowsMet {
    std::uint64_t first = 0, advanced = 0, held = 0, stopped = 0;
};

struct ReferenceDecoded {
    std::map<std::string, json::Value> values;
    std::vector<std::string> out_of_range;  // in mapping order
};

// `rates` holds one state per mapping and is updated in place, as the core's decoding does.
ReferenceDecoded reference_decode(std::span<const core::FieldDef> fields, const core::Table& table,
                                  std::span<const std::uint8_t> payload, std::span<core::RateState> rates,
                                  std::uint64_t t, std::uint32_t wheel_mm, RateRowsMet* met = nullptr);

}  // namespace movra::test
