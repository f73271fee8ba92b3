/*
 * Gives YAML scalars their meaning by the core schema, turns node trees into dynamic values and
 * back, and renders values for the reader's messages. Reading goes from to_value through convert,
 * which sends each scalar to resolve_scalar; that calls resolve_plain, which tries null, boolean,
 * integer and float words in turn before falling back to a string. to_node goes the other way
 * through node_of and writes each scalar so that it resolves back to the same kind. display gives
 * the text that convert also uses to tell mapping keys apart, so its output defines which keys
 * count as duplicates.
 */
#include "yaml/value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"
#include "yaml/value_detail.hpp"

namespace movra::yaml {

namespace {

using text::quoted;

// Tags that begin with this prefix are YAML's own: they choose a reading but are never kept as
// Tagged.
constexpr std::string_view CORE_TAG = "tag:yaml.org,2002:";


// An empty run is refused, so "0x", "0o", "-" and "+" on their own are not integers.
bool all_of(std::string_view s, int base) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = base == 8    ? (c >= '0' && c <= '7')
                  : base == 16 ? text::is_hex_digit(c)
                               : text::is_ascii_digit(c);
        if (!ok) return false;
    }
    return true;
}

// Non-negative results are u64 and negative ones i64. For example, "+7" gives u64 7, "0xFF" gives
// 255, and "-5" gives i64 -5. Only decimal takes a sign, and a prefix is matched in lower case
// only.
std::optional<Value> resolve_int(std::string_view s) {
    auto unsigned_in = [](std::string_view digits, int base) -> std::optional<Value> {
        std::uint64_t v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        // A value too large for 64 bits fails here, so resolve_plain goes on to read it as a
        // float.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
        return Value{v};
    };
    if (s.starts_with("0x")) return all_of(s.substr(2), 16) ? unsigned_in(s.substr(2), 16) : std::nullopt;
    if (s.starts_with("0o")) return all_of(s.substr(2), 8) ? unsigned_in(s.substr(2), 8) : std::nullopt;
    bool negative = !s.empty() && s.front() == '-';
    std::string_view digits = !s.empty() && (s.front() == '-' || s.front() == '+') ? s.substr(1) : s;
    if (!all_of(digits, 10)) return std::nullopt;
    if (!negative) return unsigned_in(digits, 10);
    std::uint64_t magnitude = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 10);
    if (r.ec != std::errc()) return std::nullopt;
    // 2^63 is the magnitude of the smallest i64 and the largest magnitude a negative integer may
    // have. "-9223372036854775809" exceeds it and falls through to the float reading.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    // "-0" stays a u64 zero, which keeps every non-negative integer u64.
    if (magnitude == 0) return Value{std::uint64_t{0}};
    // -2^63 cannot come from negating an i64, because 2^63 does not fit in one.
    if (magnitude == limit) return Value{std::numeric_limits<std::int64_t>::min()};
    return Value{-static_cast<std::int64_t>(magnitude)};
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool float_form(std::string_view s) {
    // Examples: "1." and ".5" pass; ".", "e5", "1e" and "1e+" fail. Any trailing character also
    // fails, because i must reach the end.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++frac_digits;
        if (int_digits == 0 && frac_digits == 0) return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && text::is_ascii_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

std::optional<Value> resolve_float(std::string_view s) {
    // ".inf" may carry either sign, while ".nan" is accepted only without one.
    for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
        if (s == inf || (s.size() == inf.size() + 1 && (s[0] == '+' || s[0] == '-') && s.substr(1) == inf))
            return Value{s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity()};
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value{std::numeric_limits<double>::quiet_NaN()};
    if (!float_form(s)) return std::nullopt;
    // The sign is taken off before from_chars, which refuses a leading '+', and is put back on the
    // result.
    bool negative = s.front() == '-';
    std::string_view body = s.front() == '-' || s.front() == '+' ? s.substr(1) : s;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    // Example: "123e400" has mantissa "123", point 3 and first 0, so lead is 2. Since 400+2 > 0
    // the value is infinity. For "0.00012e-400", point is 1 and first is 5, so lead is -4, and
    // -404 gives zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero: the exponent of the first significant
        // digit tells which.
        std::size_t e = body.find_first_of("eE");
        std::string_view mantissa = body.substr(0, e);
        long long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view ex = body.substr(e + 1);
            bool neg = !ex.empty() && ex.front() == '-';
            if (!ex.empty() && (ex.front() == '-' || ex.front() == '+')) ex.remove_prefix(1);
            auto er = std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
            // An exponent beyond long long is clamped to half its maximum so that adding lead
            // cannot overflow.
            if (er.ec == std::errc::result_out_of_range) exponent = std::numeric_limits<long long>::max() / 2;
            if (neg) exponent = -exponent;
        }
        std::size_t point = std::min(mantissa.find('.'), mantissa.size());
        std::size_t first = mantissa.find_first_of("123456789");
        long long lead = first < point ? static_cast<long long>(point - first) - 1
                                       : static_cast<long long>(point) - static_cast<long long>(first);
        v = exponent + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return Value{negative ? -v : v};
}

// The order of tests decides overlaps: "" and "~" are null before anything else, and integers win
// over floats. For example, "10" is u64 10, "1.0" is a double, and "0x1G" matches neither, so it
// is the string "0x1G".
Value resolve_plain(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value{Null{}};
    if (s == "true" || s == "True" || s == "TRUE") return Value{true};
    if (s == "false" || s == "False" || s == "FALSE") return Value{false};
    if (auto v = resolve_int(s)) return *v;
    if (auto v = resolve_float(s)) return *v;
    return Value{std::string(s)};
}

bool core_tag(std::string_view tag) { return tag.starts_with(CORE_TAG); }


// Recurses through the tree and returns the first fault found. Mapping keys are compared by their
// display text. So the keys 1 and 0x1 are duplicates (both show 1), while 1 and "1" are not (the
// string is shown quoted). The fault carries the repeated key's mark.
std::expected<Value, Fault> convert(const Node& node) {
    Value out;
    if (node.kind == NodeKind::Scalar) {
        out = resolve_scalar(node);
    } else if (node.kind == NodeKind::Sequence) {
        Sequence items;
        items.reserve(node.items.size());
        for (const NodePtr& item : node.items) {
            auto v = convert(*item);
            if (!v) return v;
            items.push_back(std::move(*v));
        }
        out.data = std::move(items);
    } else {
        Mapping entries;
        entries.reserve(node.entries.size());
        // Keys are told apart as they are shown; a few are compared in turn, many through a set.
        constexpr std::size_t FEW = 16;
        std::vector<std::string> shown_keys;
        std::unordered_set<std::string> seen;
        // Up to 16 keys are found by a linear search over shown_keys; larger mappings use the hash
        // set instead.
        const bool few = node.entries.size() <= FEW;
        if (few) shown_keys.reserve(node.entries.size());
        for (const auto& [k, v] : node.entries) {
            auto key = convert(*k);
            if (!key) return key;
            std::string shown = display(*key);
            const bool repeated = few ? std::find(shown_keys.begin(), shown_keys.end(), shown) != shown_keys.end()
                                      : !seen.insert(shown).second;
            if (repeated)
                return std::unexpected(Fault{fmt::format("duplicate entry with key {}", shown), k->mark});
            if (few) shown_keys.push_back(std::move(shown));
            auto value = convert(*v);
            if (!value) return value;
            entries.push_back(Entry{std::move(*key), std::move(*value)});
        }
        out.data = std::move(entries);
    }
    // An empty tag, the non-specific "!" and core tags leave the value bare; any other tag wraps
    // the converted value.
    if (!node.tag.empty() && node.tag != "!" && !core_tag(node.tag))
        return Value{Tagged{std::string(node.tag), Box<Value>(std::move(out))}};
    return out;
}

}  // namespace

// Unwraps nested tags, such as a Tagged inside a Tagged, down to the first value that is not
// Tagged.
const Value& Value::untagged() const {
    const Value* v = this;
    while (const auto* t = std::get_if<Tagged>(&v->data)) v = &*t->value;
    return *v;
}

// Searches in entry order and skips keys that are not strings. A tagged mapping gives nullptr,
// because as_mapping does not unwrap tags.
const Value* Value::find(std::string_view key) const {
    const Mapping* m = as_mapping();
    if (!m) return nullptr;
    for (const Entry& e : *m)
        if (const std::string* k = e.key.as_string(); k && *k == key) return &e.value;
    return nullptr;
}

// A quoted or block scalar with a core tag other than !!str still goes through resolve_plain, as
// does a plain scalar with a custom tag. convert later wraps the latter in Tagged.
Value resolve_scalar(const Node& node) {
    const std::string_view tag = node.tag;
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value{std::string(node.text)};
    if (node.style != ScalarStyle::Plain && !core_tag(tag)) return Value{std::string(node.text)};
    return resolve_plain(node.text);
}

// Like to_value, but the fault keeps its mark apart from the message.
std::expected<Value, Fault> to_value_at(const Node& node) { return convert(node); }

// Decides exactly as resolve_scalar and resolve_plain do for null, without building a value; its
// null words must stay the same as resolve_plain's.
bool resolves_to_null(const Node& node) {
    const std::string_view tag = node.tag;
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return false;
    if (node.style != ScalarStyle::Plain && !core_tag(tag)) return false;
    const std::string_view s = node.text;
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The fault's message is joined with the text place_suffix gives for its mark.
std::expected<Value, std::string> to_value(const Node& node) {
    auto v = convert(node);
    if (!v) return std::unexpected(v.error().message + place_suffix(v.error().mark));
    return std::move(*v);
}

namespace {

// Each scalar is written so that resolve_scalar reads it back as the same kind. Null becomes "~",
// and strings are double-quoted so that "true" or "5" stay strings. Floats use float_text, which
// always keeps a fraction or exponent, so 2.0 does not come back as an integer. Texts built here
// are copied into the arena; the literals need no copy.
NodePtr node_of(Arena& arena, const Value& value) {
    Node* node = arena.node();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                node->text = "~";
            } else if constexpr (std::is_same_v<T, bool>) {
                node->text = v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
                node->text = arena.copy(std::to_string(v));
            } else if constexpr (std::is_same_v<T, double>) {
                node->text = arena.copy(float_text(v));
            } else if constexpr (std::is_same_v<T, std::string>) {
                node->text = arena.copy(v);
                node->style = ScalarStyle::DoubleQuoted;
            } else if constexpr (std::is_same_v<T, Sequence>) {
                node->kind = NodeKind::Sequence;
                std::vector<NodePtr> items;
                items.reserve(v.size());
                for (const Value& item : v) items.push_back(node_of(arena, item));
                node->items = arena.copy(std::span<const NodePtr>(items));
            } else if constexpr (std::is_same_v<T, Mapping>) {
                node->kind = NodeKind::Mapping;
                std::vector<NodePair> entries;
                entries.reserve(v.size());
                for (const Entry& e : v) entries.emplace_back(node_of(arena, e.key), node_of(arena, e.value));
                node->entries = arena.copy(std::span<const NodePair>(entries));
            } else {
                *node = *node_of(arena, *v.value);
                node->tag = arena.copy(v.tag);
            }
        },
        value.data);
    return node;
}

}  // namespace

// The arena moves into the Document together with the root, so every node built by node_of lives
// as long as the Document.
Document to_node(const Value& value) {
    Arena arena;
    NodePtr root = node_of(arena, value);
    return Document(std::move(arena), root);
}

// Gives the found-value half of "invalid type" messages; a tagged value is described by what it
// wraps.
std::string describe(const Value& value) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) return "unit value";
            else if constexpr (std::is_same_v<T, bool>) return fmt::format("boolean `{}`", v);
            else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
                return fmt::format("integer `{}`", v);
            else if constexpr (std::is_same_v<T, double>) {
                std::string plain = text::float_plain(v);
                // A finite float whose plain text has no point gets ".0", so 3.0 reads `3.0`
                // rather than looking like an integer.
                if (std::isfinite(v) && plain.find('.') == std::string::npos) plain += ".0";
                return fmt::format("floating point `{}`", plain);
            } else if constexpr (std::is_same_v<T, std::string>) return "string " + quoted(v);
            else if constexpr (std::is_same_v<T, Sequence>) return "sequence";
            else if constexpr (std::is_same_v<T, Mapping>) return "map";
            else return describe(*v.value);
        },
        value.data);
}

// Strings are quoted and collections are shown recursively, such as [1, "a"] or {"k": null}. A
// tagged value is shown as its tag, then a space, then the inner value.
std::string display(const Value& value) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) return "null";
            else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
                return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return float_text(v);
            else if constexpr (std::is_same_v<T, std::string>) return quoted(v);
            else if constexpr (std::is_same_v<T, Sequence>) {
                std::string out = "[";
                for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + display(v[i]);
                return out + "]";
            } else if constexpr (std::is_same_v<T, Mapping>) {
                std::string out = "{";
                for (std::size_t i = 0; i < v.size(); ++i)
                    out += (i ? ", " : "") + display(v[i].key) + ": " + display(v[i].value);
                return out + "}";
            } else return v.tag + " " + display(*v.value);
        },
        value.data);
}

std::string float_text(double x) {
    if (std::isnan(x)) return ".nan";
    if (std::isinf(x)) return x < 0 ? "-.inf" : ".inf";
    std::string s = text::float_json(x);
    // Drops the '+' of a positive exponent, so "1e+16" becomes "1e16"; negative exponents are kept
    // as they are.
    if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
    return s;
}

// Unlike display, a string is returned as is, without quotes.
std::optional<std::string> yaml_scalar_text(const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value.data)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return std::to_string(*u);
    if (const auto* i = std::get_if<std::int64_t>(&value.data)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value.data)) return float_text(*d);
    return std::nullopt;
}

}  // namespace movra::yaml
