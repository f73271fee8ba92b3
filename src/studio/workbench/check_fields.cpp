/*
 * Builds the per-field notes a check reports beside its verdict. compared_fields walks every note
 * that is not withdrawn and keeps, in a map keyed by field, how many values it gave and their
 * smallest and largest, so its output comes sorted by key; compared_json turns those into objects.
 * reading_reach works out, by recursion over the expression, the largest value and the byte count
 * a reading can show. reach_warning sets that against the field definition's largest value, and
 * reach_warnings gathers one sentence per table field in the table's order.
 */
#include "studio/workbench/check_fields.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "capture/withdrawals.hpp"
#include "text/number.hpp"

namespace movra::studio {
namespace {

// "{number} {unit}", or the number alone for a field without a unit.
std::string with_unit(double value, const std::string& unit) {
    std::string out = text::float_plain(value);
    if (!unit.empty()) out.append(" ").append(unit);
    return out;
}

std::string compared_text(const ComparedField& f) {
    // The singular is used only for exactly one note: 1 gives "note", while 0 or 3 give "notes".
    const std::string_view noun = f.notes == 1 ? "note" : "notes";
    // When every note agrees, a single value with its unit is shown ("power: 2 notes, 120 W");
    // otherwise a range is shown with the unit only after its top ("111–127 W").
    if (f.min == f.max) return fmt::format("{}: {} {}, {}", f.field, f.notes, noun, with_unit(f.min, f.unit));
    return fmt::format("{}: {} {}, {}–{}", f.field, f.notes, noun, text::float_plain(f.min), with_unit(f.max, f.unit));
}

// The largest value a byte reader gives.
double reader_most(core::ByteReader reader) {
    // Each value is the top of the reader's width: unsigned 2^bits − 1, signed 2^(bits−1) − 1. For
    // example, I16 gives 32767.
    switch (reader) {
        case core::ByteReader::U8: return 255;
        case core::ByteReader::I8: return 127;
        case core::ByteReader::U16le:
        case core::ByteReader::U16be: return 65535;
        case core::ByteReader::I16le:
        case core::ByteReader::I16be: return 32767;
        case core::ByteReader::U24le: return 16777215;
        case core::ByteReader::U32le: return 4294967295.0;
    }
    // A reader not named in the switch reaches 0.
    return 0;
}

// The same for a layout part; none for the parts that skip bytes.
std::optional<Reach> part_reach(core::PartType type) {
    // Pairs the largest value with the part's width in bytes. For example, I24le gives 8388607 =
    // 2^23 − 1 over 3 bytes.
    switch (type) {
        case core::PartType::U8: return Reach{255, 1};
        case core::PartType::I8: return Reach{127, 1};
        case core::PartType::U16le: return Reach{65535, 2};
        case core::PartType::I16le: return Reach{32767, 2};
        case core::PartType::U24le: return Reach{16777215, 3};
        case core::PartType::I24le: return Reach{8388607, 3};
        case core::PartType::U32le: return Reach{4294967295.0, 4};
        default: return std::nullopt;
    }
}

// Only a finite Const counts, so NaN or infinity never becomes a scale or a shift below. The
// pointer is into `e` and lives as long as it does.
const double* constant(const core::Expr& e) {
    const auto* c = std::get_if<core::Expr::Const>(&e.node);
    return c && std::isfinite(c->value) ? &c->value : nullptr;
}

std::string bytes_word(std::uint64_t bytes) {
    switch (bytes) {
        case 1: return "one byte";
        case 2: return "two bytes";
        case 3: return "three bytes";
        case 4: return "four bytes";
        default: return fmt::format("{} bytes", bytes);
    }
}

}  // namespace

std::vector<ComparedField> compared_fields(const registry::Registry& registry, std::span<const capture::Line> lines) {
    std::map<std::string, ComparedField> by_key;
    // Built from the same lines, so that `skips` knows which notes a later line withdrew.
    const capture::Withdrawals withdrawals(lines);
    for (const capture::Line& line : lines) {
        const auto* note = std::get_if<capture::Note>(&line);
        if (!note || withdrawals.skips(*note)) continue;
        for (const auto& [key, value] : note->values) {
            const core::FieldDef* def = core::find_field(registry.bundle.fields, key);
            // Keys that the registry does not define are not counted at all.
            if (!def) continue;
            // The entry is seeded from the first value, not left at 0. Otherwise values 111 and
            // 127 would give a min of 0 instead of 111.
            auto [it, first] = by_key.try_emplace(key);
            ComparedField& f = it->second;
            if (first) {
                f.field = key;
                f.min = value;
                f.max = value;
                f.unit = def->unit;
            }
            // Counts one per note that carries the key, so two keys on one note each count that
            // note.
            ++f.notes;
            f.min = std::min(f.min, value);
            f.max = std::max(f.max, value);
        }
    }
    std::vector<ComparedField> out;
    // The text is made only after every count and bound is final. Map order makes the output
    // sorted by field key.
    for (auto& [key, f] : by_key) {
        f.text = compared_text(f);
        out.push_back(std::move(f));
    }
    return out;
}

json::Value compared_json(const std::vector<ComparedField>& compared) {
    json::Array out;
    for (const ComparedField& f : compared)
        out.push_back(json::object({{"field", f.field},
                                    {"max", f.max},
                                    {"min", f.min},
                                    {"notes", f.notes},
                                    {"text", f.text},
                                    {"unit", f.unit}}));
    return out;
}

std::optional<Reach> reading_reach(const core::Expr& value, const core::Table& table) {
    if (const auto* read = std::get_if<core::Expr::Read>(&value.node))
        return Reach{reader_most(read->reader), core::width(read->reader)};
    if (const auto* part = std::get_if<core::Expr::Part>(&value.node)) {
        // A part index is only used when the table has a layout and the index lies inside its
        // parts.
        if (!table.layout || part->index >= table.layout->parts.size()) return std::nullopt;
        const core::LayoutPart& p = table.layout->parts[part->index];
        return p.repeat ? std::nullopt : part_reach(p.type);
    }
    const auto* binary = std::get_if<core::Expr::Binary>(&value.node);
    if (!binary) return std::nullopt;
    const core::Expr& left = *binary->left;
    const core::Expr& right = *binary->right;
    // A scale keeps the largest value the largest only when it is positive.
    const auto scaled = [&](const core::Expr& reading, double by, bool divide) -> std::optional<Reach> {
        // `!(by > 0)` rejects zero and negative scales, so a divide by zero never happens here.
        if (!(by > 0)) return std::nullopt;
        auto inner = reading_reach(reading, table);
        if (inner) inner->most = divide ? inner->most / by : inner->most * by;
        return inner;
    };
    const auto moved = [&](const core::Expr& reading, double by) -> std::optional<Reach> {
        auto inner = reading_reach(reading, table);
        // Example: 2 * u8[1] + 5 is 255 × 2 = 510, then 515, over 1 byte.
        if (inner) inner->most += by;
        return inner;
    };
    const double* l = constant(left);
    const double* r = constant(right);
    switch (binary->op) {
        case core::BinaryOp::Mul:
            // Mul takes its constant on either side; Div takes it only as the divisor, because a
            // constant over a reading has no reach.
            if (r) return scaled(left, *r, false);
            if (l) return scaled(right, *l, false);
            return std::nullopt;
        case core::BinaryOp::Div: return r ? scaled(left, *r, true) : std::nullopt;
        case core::BinaryOp::Add: {
            if (r) return moved(left, *r);
            if (l) return moved(right, *l);
            // Two readings added (minutes and seconds): the most of each, and the bytes of both.
            const auto a = reading_reach(left, table);
            const auto b = reading_reach(right, table);
            if (!a || !b) return std::nullopt;
            // Example: (u8[7] * 60 + u8[8]) / 10 gives 255 × 60 + 255 = 15555 over 2 bytes, then
            // 1555.5.
            return Reach{a->most + b->most, a->bytes + b->bytes};
        }
        // Only a reading minus a constant moves the top down; a constant minus a reading has no
        // reach.
        case core::BinaryOp::Sub: return r ? moved(left, -*r) : std::nullopt;
        default: return std::nullopt;
    }
}

std::optional<std::string> reach_warning(const core::FieldMap& field, const core::Table& table,
                                         std::span<const core::FieldDef> fields) {
    // A rate's value is worked out from its counters, not shown as read.
    if (field.rate) return std::nullopt;
    const core::FieldDef* def = core::find_field(fields, field.key);
    // List fields, and keys with no definition, get no warning.
    if (!def || def->type == core::FieldType::List) return std::nullopt;
    const std::optional<Reach> reach = reading_reach(field.value, table);
    // A warning is given only when the field's max is strictly above the reach. For example, max
    // 2000 W against u8 (255) warns, while max 255 does not.
    if (!reach || !(def->max > reach->most)) return std::nullopt;
    return fmt::format("{} reads {}: it cannot show more than {}", field.key, bytes_word(reach->bytes),
                       with_unit(reach->most, def->unit));
}

// At most one sentence per table field, in the order of `table.fields`.
std::vector<std::string> reach_warnings(const core::Table& table, std::span<const core::FieldDef> fields) {
    std::vector<std::string> out;
    for (const core::FieldMap& field : table.fields)
        if (auto warning = reach_warning(field, table, fields)) out.push_back(std::move(*warning));
    return out;
}

}  // namespace movra::studio
