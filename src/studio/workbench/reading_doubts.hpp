#pragma once
// How a stream's bytes, and a reading of them, behave over the whole stream: what the solver doubts
// a reading for when it fits the notes but is no measured value. Every measure is relative (to the
// reading's own spread, to the other readings of the field, to the packets before), so that no
// device's numbers are built in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <vector>

#include "core/model.hpp"
#include "studio/workbench/solve.hpp"

namespace movra::studio {

// Fewer values than this show nothing of how a byte behaves: no doubt is cast on them.
inline constexpr std::size_t LEAST_JUDGED = 16;

// What a reading's values do over the stream, one value after the other in time order (frames too
// short for the reading are passed over).
struct SeriesSums {
    std::uint64_t n = 0;
    std::int32_t first = 0;
    std::int32_t highest = 0;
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
// the mean squared step over the variance, a spread within `still` (the field's tolerance, in the
// reading's own units) counting as `still`. About 2 for values unrelated to the packet before (a
// checksum, noise), near 0 for one that drifts as a measured value does or that holds still within
// the tolerance (a steady spell, whose last digit flickers). None for fewer than LEAST_JUDGED values
// or a value that never changes.
std::optional<double> roughness(const SeriesSums& sums, double still = 0);

// Whether a reading of roughness `rough` jumps about for a field whose smoothest varying reading has
// roughness `smoothest`: its values are nearer unrelated than related from one packet to the next
// (the step's spread at least half the value's), and it moves far more than the smoothest does.
bool jumps_about(std::optional<double> rough, std::optional<double> smoothest);

// A byte that the packet's other bytes give: a checksum.
enum class Checksum : std::uint8_t { None, Sum, Xor };

// What each packet's bytes add up to and their XOR, by frame, for telling a checksum byte.
class PacketTotals {
public:
    explicit PacketTotals(std::span<const SolveFrame> frames);

    // How u8[at], whose values `values` (as read_frames gives them) change over the stream, follows
    // from the other bytes of its packet on every one of at least LEAST_JUDGED packets: their sum
    // (with a constant added), or their XOR. A packet whose bytes XOR to the same every time has its
    // checksum last, where the packets all end.
    Checksum checksum(std::uint32_t at, std::span<const std::int32_t> values) const;

private:
    std::vector<std::uint8_t> sums_;
    std::optional<std::size_t> xor_last_;  // the XOR checksum's place, when there is one
};

// What each byte position does over the stream, from the one-byte readings' sums.
class StreamBytes {
public:
    explicit StreamBytes(std::size_t positions) : bytes_(positions), checksums_(positions, Checksum::None) {}

    // The sums of u8[at], and whether it is a checksum; each byte once.
    void add(std::uint32_t at, const SeriesSums& sums, Checksum checksum);

    // Whether one of the reading's bytes is a checksum. Only in a stream where at least three bytes
    // change: a byte that follows a single other one may be that value sent twice.
    bool checks(const BaseReading& reading) const;

    // Whether one of the reading's bytes counts up by one with every packet.
    bool counts(const BaseReading& reading) const;
    // Whether the reading reads two bytes of which one never changes while the other does; a high
    // byte that is always zero is not counted (the narrower reading reads the same, and the wider
    // one may be right: the value has not been high yet).
    bool constant_part(const BaseReading& reading) const;
    // Whether the reading is minutes and seconds whose seconds byte goes past 59 while its minutes
    // byte changes: it is no time, and its value leaps each time the minutes byte steps.
    bool seconds_past_minute(const BaseReading& reading) const;

    // Whether the reading is doubted for its bytes alone, whatever its value does: a counter byte
    // unless the field adds up, a constant part, a checksum byte, seconds past 59.
    bool doubted(const BaseReading& reading, bool field_counts) const;

    // The doubts of `reading`, in the order counter, constant byte, jumps: a counter byte unless
    // the field adds up, a constant part, and jumps for a checksum byte, when `jumps` says so, or
    // else for seconds past 59.
    std::vector<Doubt> doubts(const BaseReading& reading, bool field_counts, bool jumps) const;

private:
    bool counter(std::uint32_t at) const;
    bool constant(std::uint32_t at) const;
    bool changes(std::uint32_t at) const;

    Checksum checksum(std::uint32_t at) const;

    std::vector<SeriesSums> bytes_;
    std::vector<Checksum> checksums_;
    std::size_t changing_ = 0;  // the bytes that change
};

// How a key's readings move: the field's tolerance at the notes, the smoothest of its candidates
// that are not doubted for their bytes (each judged at its scale against the tolerance in its own
// units), and the low bytes of the smooth two-byte candidates that fit as many notes as any. `sums`
// holds the values' sums of every base reading a candidate reads.
FieldMotion field_motion(std::span<const Candidate> candidates, std::span<const SeriesSums> sums,
                         std::span<const BaseReading> readings, const StreamBytes& bytes, const FieldFacts& facts,
                         double tolerance);

// Whether `reading` at scale `factor`, whose values over the stream sum to `sums`, jumps about for a
// field that moves as `motion` says: it moves nearer unrelated than related from one packet to the
// next and far more roughly than the field's smoothest reading. A single byte that is the low byte
// of a smooth two-byte reading of the field is not said to jump when the field goes beyond what the
// byte can show: its reach is what is wrong with it, and is said as such.
bool jumps_about(const BaseReading& reading, double factor, const SeriesSums& sums, const FieldFacts& facts,
                 const FieldMotion& motion);

// The frames in time order, or nothing when they come in it: recorded streams do, a file may not.
std::vector<std::size_t> time_order(std::span<const SolveFrame> frames);

// A table value judged as the solver judges its candidates: the solver's text for it and its doubts.
struct JudgedValue {
    std::string expr;
    std::vector<Doubt> doubts;
};

// `value` judged over `frames` (the frames `answer` was solved on) as a candidate of `answer`'s key;
// none when the value is no reading the solver makes (another expression is not judged).
std::optional<JudgedValue> judge_value(const core::Expr& value, std::span<const SolveFrame> frames,
                                       const KeyAnswer& answer, const FieldFacts& facts);

// Every byte a value reads, in order, when it is made of byte reads and constants only.
bool bytes_read(const core::Expr& e, std::set<std::uint64_t>& out);

// The doubts in words, one after another: "byte 2 jumps about; …".
std::string doubt_words(const std::vector<Doubt>& doubts);

}  // namespace movra::studio
