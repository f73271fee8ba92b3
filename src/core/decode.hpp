#pragma once
// Field decoding: one payload of a matched source, through its table's layout and mappings,
// into rounded field values and the keys that came out of range.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/flat_map.hpp"
#include "core/model.hpp"
#include "core/program.hpp"
#include "json/value.hpp"
#include "text/number.hpp"

namespace movra::core {

inline constexpr std::uint64_t MAX_LIST_ELEMENTS = 16;

// Field key to value: an integer or a float number, or for a list field an array of them; in
// ascending byte order of the keys.
using FieldValues = FlatMap<json::Value>;

// The memory of one mapping's rate.
struct RateState {
    struct Sample {
        double count = 0;
        double time = 0;
        std::uint64_t t = 0;
    };
    std::optional<Sample> prev;  // prev_count, prev_time and prev_t, present together
    std::optional<double> last_rate;
};

struct Decoded {
    FieldValues values;
    std::vector<std::string> out_of_range;  // in mapping order
};

// Decodes `payload` by `table`; `rates` holds one state per mapping and is updated in place.
Decoded decode_fields(std::span<const FieldDef> fields, const Table& table, std::span<const std::uint8_t> payload,
                      std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm);

// What decoding by one table needs beyond the table, worked out once: each mapping's field
// definition (an index into the field list, or NO_FIELD) and the mappings in the order of their
// keys (ties in mapping order), so that results go into the ordered map without searching.
inline constexpr std::size_t NO_FIELD = static_cast<std::size_t>(-1);
// The programs of one mapping's expressions.
struct MapPrograms {
    Program value;
    std::optional<Program> only_when;
    std::optional<Program> rate_count;  // with rate_time, present when the mapping has a rate
    std::optional<Program> rate_time;
};
// How one mapping's value is rounded and bounded, copied from its field definition.
struct MapShape {
    double min = 0;
    double max = 0;
    FieldType type = FieldType::Int;
    std::uint8_t decimals = 0;
    bool defined = false;  // the key names a field definition
    bool rate = false;
};
// A mapping of a table decoded in one pass (see DecodePlan::direct): where its value comes from
// and how it is rounded, bounded and written, side by side, in the order of the keys.
struct DirectMap {
    // Where the value comes from: a layout part (`part`), bytes of the payload (`reader` at
    // `at`), either maybe times `scale`, or else `value` run in full.
    enum class From : std::uint8_t { Part, Bytes, Program };
    // How the rounded value is written: the rounded integer itself (no decimals), the rounded
    // number as a float, or that number truncated to an integer (an int field with decimals).
    enum class Write : std::uint8_t { Integer, Float, Truncated };
    Program value;
    double min = 0;
    double max = 0;
    double scale = 1;
    double places = 1;  // 10 to the power of the decimals (at most 4) that the value is rounded to
    std::uint64_t at = 0;
    // at + the reader's width, saturating: a payload at least this long holds the bytes read.
    std::uint64_t end = 0;
    // The bounds on the integer that the value is rounded to (the integer read, for a whole
    // value): within them exactly where the rounded number is within min and max.
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::uint32_t part = 0;
    std::uint32_t mapping = 0;  // its place in the table
    FieldKey key;               // the mapping's key, kept
    From from = From::Program;
    ByteReader reader = ByteReader::U8;
    Write write = Write::Integer;
    // A part or bytes read times 1 to no decimals (most integer fields): rounding leaves the
    // integer read as it is, so it is bounded and written as that integer.
    bool whole = false;
};
// A layout part of a table decoded in one pass: its type, size and condition. A flag test (the
// form of most conditions) is held here; any other condition is the plan's part_when.
struct DirectPart {
    enum class When : std::uint8_t { Always, Flag, Program };
    std::uint64_t at = 0;
    std::uint64_t end = 0;  // of the flag test's read: at + its width, saturating
    std::int64_t mask = 0;
    double constant = 0;
    std::uint8_t size = 0;
    PartType type = PartType::U8;
    When when = When::Always;
    ByteReader reader = ByteReader::U8;
    Program::FlagCompare compare = Program::FlagCompare::NonZero;
    // The flag test reads what the last flag test before it read (the same reader at the same
    // place): most layouts test bits of one flags word, which is then read once.
    bool same_read = false;
};
struct DecodePlan {
    std::vector<std::size_t> def_index;
    std::vector<MapShape> shapes;  // by mapping
    std::vector<std::size_t> key_order;
    // For each place in key_order: whether the next place holds a mapping of the same key.
    std::vector<std::uint8_t> key_repeats;
    // Each layout part's condition (none without one) and each mapping's expressions, compiled.
    std::vector<std::optional<Program>> part_when;
    std::vector<MapPrograms> maps;
    // Each mapping's key, kept (FieldKey::kept): values list them by pointer.
    std::vector<FieldKey> keys;
    // Where no mapping has a condition or a rate, no key is given twice and no part repeats (most
    // tables), each value depends on the payload alone: the mappings of defined fields are then
    // run in key order, each value going straight into its place. Otherwise not set.
    bool is_direct = false;
    std::vector<DirectMap> direct;
    std::vector<DirectPart> direct_parts;  // one per layout part
};
DecodePlan plan_decoding(std::span<const FieldDef> fields, const Table& table);

// The same as above, by a plan made for this table and field list. The entries of `spare`, when
// given, are taken over for the result's entries (key and value overwritten) before any new one
// is made: a caller that decodes over and over spends no memory on them.
Decoded decode_fields(std::span<const FieldDef> fields, const DecodePlan& plan, const Table& table,
                      std::span<const std::uint8_t> payload, std::span<RateState> rates, std::uint64_t t,
                      std::uint32_t wheel_mm, FieldValues* spare = nullptr);

namespace detail {
// The one-pass way (by a plan with is_direct) and the general way (by any plan), each made for the
// table it is given.
void decode_direct(const DecodePlan& plan, const Table& table, std::span<const std::uint8_t> payload,
                   std::uint32_t wheel_mm, FieldValues& values, std::vector<std::string>& out_of_range);
void decode_general(const DecodePlan& plan, const Table& table, std::span<const std::uint8_t> payload,
                    std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm, FieldValues& values,
                    std::vector<std::string>& out_of_range);
}  // namespace detail
// decode_fields by a plan that plan_decoding made for this table and field list (as a checked
// bundle's plans are), which is not checked again. The values are written over the entries of
// `values` (the same keys decoded again only take their new numbers; entries past the last value
// are dropped), and the keys out of range replace what `out_of_range` held: an owner that
// decodes into the lists of its last event spends nothing on new ones.
// Inline: the caller goes straight to the way the plan takes.
inline void decode_planned(const DecodePlan& plan, const Table& table, std::span<const std::uint8_t> payload,
                           std::span<RateState> rates, std::uint64_t t, std::uint32_t wheel_mm, FieldValues& values,
                           std::vector<std::string>& out_of_range) {
    if (plan.is_direct)
        detail::decode_direct(plan, table, payload, wheel_mm, values, out_of_range);
    else
        detail::decode_general(plan, table, payload, rates, t, wheel_mm, values, out_of_range);
}

// `to = from` for field values: where both hold a number of the same kind (as a source's value
// and its next one mostly do), only the number is written.
inline void assign_field_value(json::Value& to, const json::Value& from) {
    if (to.v.index() == from.v.index()) {
        if (auto* d = std::get_if<double>(&to.v)) {
            *d = *std::get_if<double>(&from.v);
            to.span = from.span;
            return;
        }
        if (auto* u = std::get_if<std::uint64_t>(&to.v)) {
            *u = *std::get_if<std::uint64_t>(&from.v);
            to.span = from.span;
            return;
        }
        if (auto* i = std::get_if<std::int64_t>(&to.v)) {
            *i = *std::get_if<std::int64_t>(&from.v);
            to.span = from.span;
            return;
        }
    }
    to = from;
}

// Byte-for-byte equality of two field keys (or other short texts: ids, UUIDs). Keys are short:
// compared here in a few loads that may overlap, rather than through a call and a byte loop.
inline bool same_key(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    const auto load8 = [](const char* at) {
        std::uint64_t x = 0;
        std::memcpy(&x, at, 8);
        return x;
    };
    const auto load4 = [](const char* at) {
        std::uint32_t x = 0;
        std::memcpy(&x, at, 4);
        return x;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (load8(p + i) != load8(q + i)) return false;
        return load8(p + n - 8) == load8(q + n - 8);
    }
    if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
    // 0 to 3 bytes: the first, the middle and the last cover them all.
    return n == 0 || (p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1]);
}

// x rounded half away from zero to `decimals` places (at most 4) into `out`; false when x
// scaled is 9e15 or more (or NaN), where no rounded value is given.
inline bool round_decimals_to(double x, std::uint8_t decimals, double& out) {
    static constexpr double scales[] = {1, 10, 100, 1000, 10000};
    const double scale = scales[decimals < 4 ? decimals : 4];
    double y = x * scale;
    if (!(std::fabs(y) < 9e15)) return false;
    y = y >= 0 ? y + 0.5 : y - 0.5;
    // |y| < 9e15 + 1 here: truncating it toward zero cannot overflow.
    const auto n = static_cast<double>(static_cast<std::int64_t>(y));
    out = decimals == 0 ? n : n / scale;  // n / 1 is n: spare the division
    return true;
}
// The same as a number, NaN where there is none.
inline double round_decimals(double x, std::uint8_t decimals) {
    double out = 0;
    return round_decimals_to(x, decimals, out) ? out : std::nan("");
}

// A float number when the type is not int and decimals > 0 (null when not finite), else an
// integer truncated toward zero, saturating, NaN as 0. Inline: a fresh list of values makes one
// per field.
inline json::Value field_json_value(double x, FieldType type, std::uint8_t decimals) {
    if (type != FieldType::Int && decimals > 0) {
        if (!std::isfinite(x)) return json::Value(nullptr);
        return json::Value(x);
    }
    // As json::Value(long long) holds it: a negative number signed, any other unsigned.
    const auto n = text::saturate<std::int64_t>(x);
    return n < 0 ? json::Value(static_cast<long long>(n)) : json::Value(static_cast<unsigned long long>(n));
}
// `to = field_json_value(x, type, decimals)` in full.
void set_field_value_anew(json::Value& to, double x, FieldType type, std::uint8_t decimals);
// `to = field_json_value(x, type, decimals)`, writing only the number where `to` already holds
// one of the same kind.
inline void set_field_value(json::Value& to, double x, FieldType type, std::uint8_t decimals) {
    if (type != FieldType::Int && decimals > 0 && std::isfinite(x)) {
        if (auto* d = std::get_if<double>(&to.v)) {
            *d = x;
            to.span = {};
            return;
        }
    } else if (type == FieldType::Int || decimals == 0) {
        const auto n = text::saturate<std::int64_t>(x);
        // As json::Value(long long) holds it: a negative number signed, any other unsigned.
        auto* i = n < 0 ? std::get_if<std::int64_t>(&to.v) : nullptr;
        auto* u = n < 0 ? nullptr : std::get_if<std::uint64_t>(&to.v);
        if (i || u) {
            if (i) *i = n;
            else *u = static_cast<std::uint64_t>(n);
            to.span = {};
            return;
        }
    }
    set_field_value_anew(to, x, type, decimals);
}

}  // namespace movra::core
