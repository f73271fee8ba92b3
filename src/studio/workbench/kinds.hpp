#pragma once
// The kinds of message in one stream: whether its packets come in kinds that a byte at a fixed place
// (a page byte, an opcode, a flags field) or the packet's length tells apart, each kind laid out in
// its own way. Pure: it reads frames and changes nothing, like the solver beside it.
//
// A byte is taken as what tells the kinds apart only when it takes few values, its kinds come
// interleaved (a kind's packets come between another's, as a device's schedule sends them, not in the
// long runs of a slowly changing value), it is not the high byte of a number that runs on smoothly
// when it changes, and the other bytes jump where the kind changes far more than they do between two
// packets of one kind (a field of one kind beside another kind's field, a constant of one kind
// beside the other's data). A measured byte, a counter or noise gives none of that.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "studio/workbench/solve_frame.hpp"

namespace movra::studio {

// At most this many kinds are told, the most packets first; packets of further values are counted
// together as the others.
inline constexpr std::size_t MAX_KINDS = 32;

// What tells a stream's kinds apart: one byte, the two bytes of a 16-bit field read little-endian
// (when both split the packets alike, as a flags field's do), or the packet's length.
struct KindSelector {
    enum class Read : std::uint8_t { U8, U16le, Length };
    Read read = Read::U8;
    std::uint32_t at = 0;  // the (first) byte read; 0 for the length
    friend bool operator==(const KindSelector&, const KindSelector&) = default;
};

struct Kind {
    std::optional<std::uint32_t> value;  // the selector's value; none for a stream of one kind
    // The condition in the table language that holds for this kind's packets and no others:
    // "u8[4] == 0x19", "u16le[0] == 0x0044". None for a stream of one kind, and for a kind of a
    // length that the language cannot single out: it reads no length, so only the longest length
    // has one ("u8[7] >= 0": the packet has a byte 7).
    std::optional<std::string> when;
    std::uint64_t count = 0;
    friend bool operator==(const Kind&, const Kind&) = default;
};

struct StreamKinds {
    std::optional<KindSelector> selector;  // none: the stream is of one kind
    std::vector<Kind> kinds;               // most packets first; exactly one when there is no selector
    std::uint64_t others = 0;              // packets of values past the first MAX_KINDS kinds
    std::uint64_t packets = 0;

    // Which kind a payload is: its index in `kinds`, or none for one of the others (or a payload too
    // short for the selector). With no selector every payload is of the one kind.
    std::optional<std::size_t> kind_of(std::span<const std::uint8_t> payload) const;
};

// The kinds of the frames of one stream, read in the order of their times (a frame is read in its
// first SOLVE_MAX_BYTES bytes). However long the stream, the bytes' behaviour is judged on at most a
// couple of thousand frames spread over it (a cost that does not grow with the stream); every frame
// is counted.
StreamKinds find_kinds(std::span<const SolveFrame> frames);

// What tells the kinds apart and how many there are, in words: "byte 4 says these are two kinds of
// message", "bytes 0 and 1 say these are three kinds of message", "the packets' lengths say these
// are two kinds of message". Empty for a stream of one kind.
std::string kinds_words(const StreamKinds& kinds);

// Whether a value read on every packet jumps where the kind changes: from one packet to the next of
// another kind it moves far more than from one packet of a kind to the next of the same kind (a
// field of one kind beside another kind's bytes). `values` are the value on each of `frames` (none
// where it has none); the frames are taken in the order of their times. False for a stream of one
// kind, and for a value that some kinds do not give at all (a reading past a shorter kind's end).
bool jumps_between_kinds(const StreamKinds& kinds, std::span<const SolveFrame> frames,
                         std::span<const std::optional<double>> values);

// {"kinds": [{"count", "value", "when"}...], "others", "packets", "selector": null or {"at", "read":
// "u8", "u16le" or "length"}}; a kind's "value" and "when" are null where it has none.
json::Value stream_kinds_json(const StreamKinds& kinds);

}  // namespace movra::studio
