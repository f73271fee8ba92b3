#pragma once
// The solver: ranks fixed byte readings of one stream (every position, five ways of reading, five
// scales) against what the person noted the device's display showed, and answers the best five
// expressions per noted key. Pure: it reads frames and notes and changes nothing, so the route runs
// it outside the studio lock, on the source's lines as they were when it asked.
//
// Three notes can be fitted by chance by a byte that is no measured value (a checksum, noise, a
// sequence number, a reading with a byte that never changes, minutes and seconds whose seconds pass
// 59), so each candidate is also judged on the whole stream, against how the field's other readings
// move, and a doubted one ranks after every undoubted one that fits as many notes. The first
// candidate is therefore the one to use unless it is doubted; `recommended` names it, with a reach
// of the field's range preferred among readings that fit as well.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/line.hpp"
#include "json/value.hpp"
#include "registry/registry.hpp"
#include "studio/workbench/kinds.hpp"
#include "studio/workbench/readings.hpp"
#include "studio/workbench/solve_frame.hpp"

namespace movra::studio {

inline constexpr std::string_view NO_NOTES_MESSAGE =
    "There are no notes with values yet. While recording, type what the device's display shows, "
    "for example power=150 cadence=82.";

// A note is compared with the frames from 8 s before it to 2 s after it, both ends included.
inline constexpr std::uint64_t NOTE_BEFORE_MS = 8000;
inline constexpr std::uint64_t NOTE_AFTER_MS = 2000;
inline constexpr std::size_t MAX_CANDIDATES = 5;

struct NotedValue {
    std::uint64_t t = 0;
    double value = 0;
    friend bool operator==(const NotedValue&, const NotedValue&) = default;
};

// Key -> its noted values in line order; keys in byte order.
using NotedValues = std::map<std::string, std::vector<NotedValue>>;

// Every member of every note line's values, in line order.
NotedValues noted_values(std::span<const capture::Line> lines);

// What the solver reads of a noted key's field.
struct FieldFacts {
    bool known = false;  // a field of the registry: its range is tested
    double abs = 0;      // tolerance; both 0 means the defaults
    double pct = 0;
    double min = 0;  // read only when known
    double max = 0;
    std::string unit;     // the field's, said with values of it
    bool counts = false;  // a field that adds up (distance, energy, time): a counter may be it
};

// The facts of `key` from the registry, or those of an unknown key without one.
FieldFacts field_facts(const registry::Registry* registry, std::string_view key);

// One way of reading a frame's bytes: the expression text and which bytes it reads. For
// minutes and seconds `first` holds the minutes byte and `second` the seconds byte.
struct BaseReading {
    std::string text;
    ReadingForm form = ReadingForm::U8;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

// The readings of frames whose longest payload has `longest` bytes (capped at 64), in the order
// that breaks ranking ties: per position u8, u16le, u16be, masked u16le, and the two
// minutes-and-seconds orders.
std::vector<BaseReading> base_readings(std::size_t longest);

// What read_frames gives where the payload is too short.
inline constexpr std::int32_t NO_VALUE = -1;

// The reading's value over every frame, exactly as its expression text evaluates: an integer
// from 0 to 65535, or NO_VALUE where the payload is too short.
void read_frames(const BaseReading& reading, std::span<const SolveFrame> frames, std::vector<std::int32_t>& out);

// Why a reading behaves unlike a measured value over the whole stream.
enum class DoubtKind : std::uint8_t {
    Jumps,         // its value moves from one packet to the next as if unrelated to the one before, one
                   // of its bytes is a checksum of the packet's others, or it reads minutes and seconds
                   // whose seconds byte passes 59 while the minutes byte changes
    Counter,       // one of its bytes counts up by one with every packet
    ConstantByte,  // it reads two bytes and one of them never changes
};

// "jumps", "counter", "constant_byte".
std::string_view doubt_kind_text(DoubtKind kind);

struct Doubt {
    DoubtKind kind = DoubtKind::Jumps;
    std::uint32_t byte = 0;  // the byte that behaves so
    std::string words;       // "byte 8 changes on every packet, as a checksum does"
    friend bool operator==(const Doubt&, const Doubt&) = default;
};

struct Candidate {
    std::string expr;
    std::uint64_t fits = 0;
    std::uint64_t notes = 0;
    double mean_error = 0;
    bool varies = false;
    bool in_range = false;        // ranking only, not answered
    std::uint8_t preference = 0;  // ranking only, not answered
    bool doubted = false;         // ranking only: `doubts` is said of the answered ones only
    // The other candidates that give the same value on every frame, best first: no note so far can
    // tell them from this one.
    std::vector<std::string> same_as;
    std::vector<Doubt> doubts;  // empty for a reading that behaves as a measured value does
    // Which base reading and scale made it, so that it can be read again; not answered.
    std::uint32_t reading = 0;
    std::uint8_t scale = 0;
};

// The best candidate reads the same as others on every frame so far, and cannot show as much as
// some of them (doubted ones aside) while the field may go higher: the notes cannot tell which is
// right yet.
struct Undecided {
    std::vector<std::string> readings;  // the best candidate and the undoubted ones that read as it does
    double above = 0;                   // the most the best can show: a note above it tells them apart
    std::string unit;                   // the field's; empty for a key that is no field
    std::string tell_apart;             // "note power above 255 W"
    // The best of `readings` that can show the field's whole range, to be used in its place; none
    // for a key that is no field or when none of them can.
    std::optional<std::string> primary;
};

// The reading to use for a key, and why; with the condition of the one kind of message it belongs
// to in a stream of several ("u8[0] == 0xd1"), none in a stream of one kind.
struct Recommendation {
    std::string expr;
    std::string words;
    std::optional<std::string> only_when;
};

// Notes that give fewer different values than this tell readings apart only with the stream's help:
// a recommendation then says so. Notes of one value recommend nothing.
inline constexpr std::uint64_t TELL_APART = 3;

// How a key's own readings move over the stream, against which one of them is judged to jump about;
// not answered.
struct FieldMotion {
    // The field's tolerance at its noted values, their mean: a reading that moves within it is still.
    double tolerance = 0;
    // How roughly the smoothest varying candidate moves between packets, of those not doubted for
    // their bytes.
    std::optional<double> smoothest;
    // The low bytes of the two-byte candidates that fit as many notes as any, move smoothly and are
    // not doubted for their bytes: such a byte read alone jumps only where the value crosses a
    // multiple of 256, and what is wrong with it is the reach of one byte.
    std::vector<std::uint32_t> wrapping;
};

struct KeyAnswer {
    std::vector<Candidate> candidates;  // best first, at most five; the recommended one among them
    bool known_field = false;
    std::uint64_t notes = 0;
    // How many different values the notes give: with fewer than three, a byte that merely held them
    // fits as well as the field, and the page says the readings cannot be told apart yet.
    std::uint64_t distinct = 0;
    std::optional<Undecided> undecided;
    std::optional<Recommendation> recommended;
    std::string recommended_reason;  // why none is recommended; empty when one is
    // In a stream of several kinds of message, the kind the key was solved within (its place in
    // the reply's `kinds`) and its condition: every candidate reads only that kind's packets. None
    // when the key was solved on the whole stream.
    std::optional<std::size_t> kind;
    std::optional<std::string> only_when;
    FieldMotion motion;
};

struct SolveReply {
    std::map<std::string, KeyAnswer> fields;
    std::uint64_t packets = 0;
    std::string stream;
    StreamKinds kinds;  // the stream's kinds of message
    // What the stream taken as one kind answered for each key solved within a kind instead (Check
    // judges a field that reads every packet by it); not part of the answer sent.
    std::map<std::string, KeyAnswer> as_one;
};

// Ranks the readings of `frames` for every key of `notes`, and says which answered candidates read
// the same as others on every frame and whether the best of them is undecided. A key missing from
// `facts` is an unknown field without tolerance. The stream is taken as one kind of message.
SolveReply solve_as_one(std::string stream, std::span<const SolveFrame> frames, const NotedValues& notes,
                        const std::map<std::string, FieldFacts>& facts);

// The same, the stream's kinds of message found first. A key whose reading of the whole stream (the
// recommended one, else the best) jumps where the kind changes reads one kind's field beside
// another kind's bytes: it is solved again within each kind that a condition singles out (a note's
// window holds only that kind's packets) and takes the kind whose recommended reading fits its
// notes best (when none recommends one, whose best candidate does), with that kind's condition. Every other key, and every key of a stream of one kind,
// is answered exactly as solve_as_one answers it.
SolveReply solve(std::string stream, std::span<const SolveFrame> frames, const NotedValues& notes,
                 const std::map<std::string, FieldFacts>& facts);

// The route's work once the source is open and the stream chosen: the notes of `lines`, refused
// when none has values, each key's facts from the registry (none when it did not load), solved.
std::expected<SolveReply, std::string> solve_lines(std::string stream, std::span<const SolveFrame> frames,
                                                   std::span<const capture::Line> lines,
                                                   const registry::Registry* registry);

// {"fields": {key: {"candidates": [{..., "only_when", "same_as"}], "distinct", "known_field", "notes",
// "only_when", "recommended", "recommended_reason", "undecided"}}, "kinds" (as stream_kinds_json),
// "packets", "stream"}; "undecided" is null or {"above", "primary", "readings", "tell_apart", "unit"}.
// Each candidate's "doubts" are [{"byte", "kind", "words"}]; "recommended" is null or {"expr",
// "only_when", "words"}, with "recommended_reason" a sentence when it is null, else null. A
// candidate's and the recommendation's "only_when" is the key's condition, or null.
json::Value solve_reply_json(const SolveReply& reply);

}  // namespace movra::studio
