#pragma once
// One payload of a stream as the solver and the kinds finder read it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace movra::studio {

// A frame is read in its first 64 bytes only.
inline constexpr std::size_t SOLVE_MAX_BYTES = 64;

// One payload of the stream being solved; the bytes belong to the caller.
struct SolveFrame {
    std::uint64_t t = 0;
    std::span<const std::uint8_t> payload;
};

}  // namespace movra::studio
