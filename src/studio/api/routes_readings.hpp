#pragma once
// POST /api/readings: the readings the page offers for a selected run of bytes or bits, each with
// its scales, written by the service from the one list the solver's candidates come from
// (workbench/readings.hpp), so that the page writes no expression of its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/decode.hpp"
#include "json/value.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// {at, bytes}: `bytes` bytes from byte `at`; {at, lo, hi}: bits lo..hi of byte `at`.
struct ReadingsReq {
    std::uint32_t at = 0;
    std::optional<std::uint32_t> bytes;
    std::optional<std::uint32_t> lo;
    std::optional<std::uint32_t> hi;
    static const json::Read<ReadingsReq>& reader();
};

// {"most_bytes", "readings": [{"name", "expr", "solver", "scales": [{"label", "expr"}]}]}, most_bytes
// the widest run a reading reads; refused for a width no reading has or bits not within one byte.
std::expected<json::Value, std::string> api_readings(Studio& studio, const ReadingsReq& request);

}  // namespace movra::studio
