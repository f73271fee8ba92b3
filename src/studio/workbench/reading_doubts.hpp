#pragma once
// How a stream's bytes, and a reading of them, behave over the whole stream: what the solver doubts
// a reading for when it fits the notes but is no measured value. Every measure is relative (to the
// reading's own spread, to the other readings of the field, to the packets before), so that no
// device's numbers are built in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "studio/workbench/solve.hpp"

namespace movra::studio {

// Fewer packets than this show nothing of how a byte behaves: no doubt is cast on them.
inline constexpr std::size_t LEAST_JUDGED = 16;

// How far a value moves from one packet to the next against how far it spreads over the stream:
// the mean squared step over the variance. About 2 for values unrelated to the packet before (a
// checksum, noise), near 0 for one that drifts as a measured value does. None for fewer than
// LEAST_JUDGED values or a value that never changes. `values` as read_frames gives them; `order`
// the frames in time order (empty: as they are).
std::optional<double> roughness(std::span<const std::int32_t> values, std::span<const std::size_t> order);

// Whether a reading of roughness `rough` jumps about for a field whose smoothest varying reading has
// roughness `smoothest`: its values are nearer unrelated than related from one packet to the next
// (the step's spread at least half the value's), and it moves far more than the smoothest does.
bool jumps_about(std::optional<double> rough, std::optional<double> smoothest);

// What each byte position does over the stream.
class StreamBytes {
public:
    // The first `positions` bytes of `frames`, taken in `order` (empty: as they are).
    StreamBytes(std::span<const SolveFrame> frames, std::span<const std::size_t> order, std::size_t positions);

    // Whether one of the reading's bytes counts up by one with every packet.
    bool counts(const BaseReading& reading) const;
    // Whether the reading reads two bytes of which one never changes while the other does; a high
    // byte that is always zero is not counted (the narrower reading reads the same, and the wider
    // one may be right: the value has not been high yet).
    bool constant_part(const BaseReading& reading) const;

    // The doubts of `reading`, in the order counter, constant byte, jumps: a counter byte unless
    // the field adds up, a constant part, and jumps when `jumps` says so.
    std::vector<Doubt> doubts(const BaseReading& reading, bool field_counts, bool jumps) const;

private:
    struct Byte {
        std::uint64_t seen = 0;
        std::uint64_t steps = 0;     // pairs of consecutive packets that both hold the byte
        std::uint64_t changes = 0;   // of those, the pairs where it differs
        std::uint64_t up_by_one = 0; // and where it is one more (255 then 0 included)
        std::uint8_t first = 0;
        bool constant = true;
        double sum = 0;
        double squares = 0;
        double step_squares = 0;
    };

    bool counter(std::uint32_t at) const;
    bool constant(std::uint32_t at) const;
    // The byte's roughness, as `roughness` measures a value.
    std::optional<double> byte_roughness(std::uint32_t at) const;

    std::vector<Byte> bytes_;
};

}  // namespace movra::studio
