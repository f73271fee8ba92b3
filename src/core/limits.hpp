#pragma once
// The limits of the decoding core. Core construction refuses a bundle that breaks one, however
// the bundle was made, so every operation after it can count on them; the expression limits are
// the model's (MAX_EXPR_DEPTH, MAX_EXPR_NODES) and the list limit is decoding's (MAX_LIST_ELEMENTS).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace movra::core {

inline constexpr std::uint32_t CORE_BUNDLE_VERSION = 1;
inline constexpr std::size_t MAX_LAYOUT_PARTS = 32;
inline constexpr std::size_t MAX_FRAMES = 16;
inline constexpr std::size_t MAX_FRAME_BYTES = 64;
inline constexpr std::uint64_t MIN_POLL_MS = 200;
inline constexpr std::uint64_t MAX_STOP_MS = 60000;
// Characteristics that a table may never write to: driving a trainer is control, not reading.
inline constexpr std::array<std::string_view, 6> CONTROL_POINTS = {
    "2ad9",                                  // Fitness Machine Control Point
    "2a66",                                  // Cycling Power Control Point
    "2a55",                                  // Speed and Cadence control point
    "a026e005-0a7d-4ab3-97fa-f1500f9feb8b",  // Wahoo trainer control
    "6e40fec3-b5a3-f393-e0a9-e50e24dcca9e",  // Tacx trainer control
    "347b0012-7635-408b-8918-8ff3949ce592",  // Elite trainer control
};

// A core keeps at most this many sources, however many devices it hears.
inline constexpr std::size_t MAX_SOURCES = 64;
// Least time between two connection requests for one source made by advertisements.
inline constexpr std::uint64_t CONNECT_RETRY_MS = 5000;

}  // namespace movra::core
