#pragma once
// The field decoding the core did before it was planned ahead and filled lists in place: every
// mapping's expressions walked as trees, the results gathered in an ordered map. Kept as the
// reference that the core's decoding is held against: the same values, of the same kinds, and
// the same keys out of range.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/model.hpp"
#include "json/value.hpp"

namespace movra::test {

struct ReferenceDecoded {
    std::map<std::string, json::Value> values;
    std::vector<std::string> out_of_range;  // in mapping order
};

// `rates` holds one state per mapping and is updated in place, as the core's decoding does.
ReferenceDecoded reference_decode(std::span<const core::FieldDef> fields, const core::Table& table,
                                  std::span<const std::uint8_t> payload, std::span<core::RateState> rates,
                                  std::uint64_t t, std::uint32_t wheel_mm);

}  // namespace movra::test
