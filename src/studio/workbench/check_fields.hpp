#pragma once
// What a check says per field beside its verdict: how many noted values it compared and their
// range, and the fields whose reading cannot show as much as the field may take. A check that
// passes on notes under 256 W says nothing of a one-byte power reading; these say it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/line.hpp"
#include "core/model.hpp"
#include "json/value.hpp"
#include "registry/registry.hpp"

namespace movra::studio {

// The noted values of one field that a check held against the table.
struct ComparedField {
    std::string field;
    std::uint64_t notes = 0;
    double min = 0;
    double max = 0;
    std::string unit;
    std::string text;  // "power: 3 notes, 111–127 W"
};

// The noted values of `lines` whose key is a field of `registry`, by field key: every one that a
// capture check against that registry compares (withdrawn notes are not).
std::vector<ComparedField> compared_fields(const registry::Registry& registry, std::span<const capture::Line> lines);

// [{"field", "max", "min", "notes", "text", "unit"}, ...]
json::Value compared_json(const std::vector<ComparedField>& compared);

// The most a reading can show, and how many bytes it reads.
struct Reach {
    double most = 0;
    std::uint64_t bytes = 0;
};

// The reach of a value that is one byte reader or layout part of `table`, or a sum of them, scaled
// by positive constants and moved by constants (u8[2], u16le[4] / 10, 2 * u8[1] + 5,
// (u8[7] * 60 + u8[8]) / 10). None for anything else: what more complex expressions can show is
// not worked out.
std::optional<Reach> reading_reach(const core::Expr& value, const core::Table& table);

// The sentence for `field` of `table` when its reading cannot show the field's largest value:
// "power reads one byte: it cannot show more than 255 W". `fields` are the registry's definitions.
std::optional<std::string> reach_warning(const core::FieldMap& field, const core::Table& table,
                                         std::span<const core::FieldDef> fields);

// One sentence for each field of `table` whose reading cannot show the field's largest value,
// in the table's order: "power reads one byte: it cannot show more than 255 W". `fields` are the
// registry's definitions.
std::vector<std::string> reach_warnings(const core::Table& table, std::span<const core::FieldDef> fields);

}  // namespace movra::studio
