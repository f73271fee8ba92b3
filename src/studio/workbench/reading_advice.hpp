#pragma once
// What a check says of each field's reading beyond its verdict: a reading that cannot show the
// field's range, a reading the solver doubts over the whole stream (a checksum, a sequence number,
// a byte that never changes), and the reading the solver recommends in its place. Both a check and
// a save say it, so a table that passes is never silently one of these.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/line.hpp"
#include "json/value.hpp"
#include "registry/registry.hpp"

namespace movra::studio {

// Another reading for a field, offered where its own is warned of.
struct FieldFix {
    std::string field;
    std::string expr;
    std::optional<std::string> only_when;  // the condition to read it under, in a stream of kinds
    std::string words;                     // "Use u16le[2] instead", "Read it only when u8[0] == 0xd1"
    friend bool operator==(const FieldFix&, const FieldFix&) = default;
};

struct ReadingAdvice {
    // Field by field in the table's order: its reach warning, then its doubts
    // ("speed reads (u8[7] * 60 + u8[8]) / 10: byte 8 changes on every packet, as a checksum does"),
    // or that it reads every packet of a stream of several kinds of message and jumps between them
    // ("cadence reads byte 6 of every packet, but byte 4 says these are two kinds of message: add
    // `only_when: u8[4] == 0x19`"); then each two fields that read the same bytes of the same packets.
    std::vector<std::string> warnings;
    // One for each field warned of for which the solver recommends another reading.
    std::vector<FieldFix> fixes;
};

// The advice on the one table of `compiled` (a table compiled with the registry's fields) over the
// stream it reads among `lines`, solved with the notes of `lines`. A field under the condition of
// the kind of message the solver finds it in is judged within that kind; a field under another
// condition, with a rate, or in a table read under a condition, on its reach only.
ReadingAdvice reading_advice(const registry::Registry& compiled, std::span<const capture::Line> lines);

// [{"expr", "field", "only_when", "words"}, ...], "only_when" null where the fix has none.
json::Value fixes_json(const std::vector<FieldFix>& fixes);

}  // namespace movra::studio
