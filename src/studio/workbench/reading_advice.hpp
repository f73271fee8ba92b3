#pragma once
// What a check says of each field's reading beyond its verdict: a reading that cannot show the
// field's range, a reading the solver doubts over the whole stream (a checksum, a sequence number,
// a byte that never changes), and the reading the solver recommends in its place. Both a check and
// a save say it, so a table that passes is never silently one of these.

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
    std::string words;  // "Use u16le[2] instead"
    friend bool operator==(const FieldFix&, const FieldFix&) = default;
};

struct ReadingAdvice {
    // Field by field in the table's order: its reach warning, then its doubts
    // ("speed reads (u8[7] * 60 + u8[8]) / 10: byte 8 changes on every packet, as a checksum does").
    std::vector<std::string> warnings;
    // One for each field warned of for which the solver recommends another reading.
    std::vector<FieldFix> fixes;
};

// The advice on the one table of `compiled` (a table compiled with the registry's fields) over the
// stream it reads among `lines`, solved with the notes of `lines`. A field read under a condition,
// or in a table read under one, is judged on its reach only: its packets are not all of the stream.
ReadingAdvice reading_advice(const registry::Registry& compiled, std::span<const capture::Line> lines);

// [{"expr", "field", "only_when": null, "words"}, ...]
json::Value fixes_json(const std::vector<FieldFix>& fixes);

}  // namespace movra::studio
