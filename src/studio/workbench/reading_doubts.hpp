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

// Fewer values than this show nothing of how a byte behaves: no doubt is cast on them.
inline constexpr std::size_t LEAST_JUDGED = 16;

// What a reading's values do over the stream, one value after the other in time order (frames too
// short for the reading are passed over).
struct SeriesSums {
    std::uint64_t n = 0;
    std::int32_t first = 0;
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    std::uint64_t step_squares = 0;
    // Counted for one-byte readings only: the steps where the value changes, and where it is one
    // more than the value before (255 then 0 included).
    std::uint64_t changes = 0;
    std::uint64_t up_by_one = 0;
};

// The sums of `values` (as read_frames gives them) in `order` (empty: as they are); `bytes` counts
// the changes and steps by one too. `whole`: no value is NO_VALUE.
SeriesSums series_sums(std::span<const std::int32_t> values, std::span<const std::size_t> order, bool bytes,
                       bool whole);

// How far a value moves from one packet to the next against how far it spreads over the stream:
// the mean squared step over the variance. About 2 for values unrelated to the packet before (a
// checksum, noise), near 0 for one that drifts as a measured value does. None for fewer than
// LEAST_JUDGED values or a value that never changes.
std::optional<double> roughness(const SeriesSums& sums);

// Whether a reading of roughness `rough` jumps about for a field whose smoothest varying reading has
// roughness `smoothest`: its values are nearer unrelated than related from one packet to the next
// (the step's spread at least half the value's), and it moves far more than the smoothest does.
bool jumps_about(std::optional<double> rough, std::optional<double> smoothest);

// What each byte position does over the stream, from the one-byte readings' sums.
class StreamBytes {
public:
    explicit StreamBytes(std::size_t positions) : bytes_(positions) {}

    // The sums of u8[at].
    void add(std::uint32_t at, const SeriesSums& sums);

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
    bool counter(std::uint32_t at) const;
    bool constant(std::uint32_t at) const;

    std::vector<SeriesSums> bytes_;
};

}  // namespace movra::studio
