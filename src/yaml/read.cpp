/*
 * Turns the nodes of a loaded YAML document into typed values; each reader returns false after
 * storing one message in the Reader. Scalars are resolved to typed values before their type is
 * checked, except that text may be taken as written when texts() says so. Every failure goes
 * through fail_at, which prefixes the path built by enter and ends with the node's place.
 * read_record matches a mapping's keys against a fixed list, or reads a sequence by position when
 * the sequence form is allowed.
 */
#include "yaml/read.hpp"

#include <array>

#include <fmt/format.h>

#include "text/quote.hpp"
#include "yaml/value_detail.hpp"

namespace movra::yaml {

bool Reader::fail_at(Mark mark, std::string_view message) {
    std::string prefix;
    if (paths_) {
        for (const Segment& s : path_) {
            if (s.index) prefix += fmt::format("[{}]", *s.index);
            else prefix += std::string(prefix.empty() ? "" : ".") + std::string(s.key);
        }
        if (!prefix.empty()) prefix += ": ";
    }
    error_ = prefix + std::string(message) + place_suffix(mark);
    return false;
}

// A scalar is described by what it resolves to, and a collection by its kind.
bool Reader::fail_type(const Node& node, std::string_view expected) {
    std::string found = node.kind == NodeKind::Scalar     ? describe(resolve_scalar(node))
                        : node.kind == NodeKind::Sequence ? "sequence"
                                                          : "map";
    return fail(node, fmt::format("invalid type: {}, expected {}", found, expected));
}

// read_record keeps the returned Scope for the duration of the nested read, so a failure inside it
// names this key.
Reader::Scope Reader::enter(std::string_view key) {
    path_.push_back(Segment{key, std::nullopt});
    return Scope(*this);
}

Reader::Scope Reader::enter(std::size_t index) {
    path_.push_back(Segment{{}, index});
    return Scope(*this);
}

// Only a scalar can be null-like; an empty sequence or map never is.
bool is_null_like(const Node& n) { return n.kind == NodeKind::Scalar && resolves_to_null(n); }

namespace {

// A scalar as text: as written, or only a YAML string when the reader takes strings only.
bool scalar_text(Reader& r, const Node& n, std::string& out, std::string_view expected) {
    if (n.kind != NodeKind::Scalar) return r.fail_type(n, expected);
    // As written, any scalar is accepted, so 42 reads as "42"; otherwise only a scalar that
    // resolves to a string passes.
    if (r.texts() == Texts::AsWritten) {
        out = n.text;
        return true;
    }
    Value v = resolve_scalar(n);
    if (auto* s = v.as_string()) {
        out = std::move(*s);
        return true;
    }
    return r.fail_type(n, expected);
}

}  // namespace

bool read_text(Reader& r, const Node& n, std::string& out) { return scalar_text(r, n, out, "a string"); }

bool read_unsigned(Reader& r, const Node& n, std::uint64_t max, std::string_view type, std::uint64_t& out) {
    if (n.kind != NodeKind::Scalar) return r.fail_type(n, type);
    Value v = resolve_scalar(n);
    // A scalar that resolves to any other kind is a type error, while one above max is a value
    // error: with max 255, 300 gives "invalid value: integer `300`".
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) {
        if (*u > max) return r.fail(n, fmt::format("invalid value: integer `{}`, expected {}", *u, type));
        out = *u;
        return true;
    }
    return r.fail_type(n, type);
}

bool read_f64(Reader& r, const Node& n, double& out) {
    if (n.kind != NodeKind::Scalar) return r.fail_type(n, "f64");
    Value v = resolve_scalar(n);
    if (const auto* u = std::get_if<std::uint64_t>(&v.data)) out = static_cast<double>(*u);
    else if (const auto* i = std::get_if<std::int64_t>(&v.data)) out = static_cast<double>(*i);
    else if (const auto* d = std::get_if<double>(&v.data)) out = *d;
    else return r.fail_type(n, "f64");
    return true;
}

bool read_bool(Reader& r, const Node& n, bool& out) {
    if (n.kind != NodeKind::Scalar) return r.fail_type(n, "a boolean");
    Value v = resolve_scalar(n);
    if (const auto* b = std::get_if<bool>(&v.data)) {
        out = *b;
        return true;
    }
    return r.fail_type(n, "a boolean");
}

bool read_dynamic(Reader& r, const Node& n, Value& out) {
    auto v = to_value_at(n);
    // Errors from to_value_at carry their own place, which may lie deep inside n.
    if (!v) return r.fail_at(v.error().mark, v.error().message);
    out = std::move(*v);
    return true;
}

bool read_mapping(Reader& r, const Node& n, Mapping& out) {
    // A key with nothing written reads as an empty mapping rather than as a type error.
    if (n.is_empty()) {
        out.clear();
        return true;
    }
    if (n.kind != NodeKind::Mapping) return r.fail_type(n, "a YAML mapping");
    Value v;
    if (!read_dynamic(r, n, v)) return false;
    if (Mapping* m = std::get_if<Mapping>(&v.data)) out = std::move(*m);
    else out = *v.untagged().as_mapping();
    return true;
}

bool sequence_items(Reader& r, const Node& n, std::span<const NodePtr>& items) {
    if (n.is_empty()) {
        items = {};
        return true;
    }
    if (n.kind != NodeKind::Sequence) return r.fail_type(n, "a sequence");
    // The items view the document's arena and stay valid as long as the document does.
    items = n.items;
    return true;
}

bool key_text(Reader& r, const Node& key, std::string& out) { return scalar_text(r, key, out, "field identifier"); }

bool key_view(Reader& r, const Node& key, std::string& storage, std::string_view& out) {
    // As written, the key views the node's own text with no copy; otherwise it views storage,
    // which changes on the next call.
    if (key.kind == NodeKind::Scalar && r.texts() == Texts::AsWritten) {
        out = key.text;
        return true;
    }
    if (!key_text(r, key, storage)) return false;
    out = storage;
    return true;
}

std::string expected_names(std::span<const std::string_view> names, std::string_view none) {
    if (names.empty()) return std::string(none);
    return text::one_of(names);
}

bool read_record(Reader& r, const Node& n, std::string_view name, std::span<const KeyInfo> keys,
                 bool sequence_form, KeyReader read_key) {
    // Items fill keys in order, and missing trailing items are allowed only for optional keys:
    // with three keys where only the last is optional, two items pass and one fails as "invalid
    // length 1".
    if (sequence_form && n.kind == NodeKind::Sequence) {
        auto wrong_length = [&] {
            return r.fail(n, fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), name,
                                         keys.size()));
        };
        if (n.items.size() > keys.size()) return wrong_length();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i >= n.items.size()) {
                if (keys[i].need == Need::Required) return wrong_length();
                continue;
            }
            auto scope = r.enter(i);
            if (!read_key(i, *n.items[i])) return false;
        }
        return true;
    }
    // An empty node passes as a mapping with no entries, so only the check for required keys
    // applies to it.
    if (!n.is_empty() && n.kind != NodeKind::Mapping) return r.fail_type(n, name);

    // Records have a few keys: their marks stay on the stack unless there are very many.
    constexpr std::size_t FEW = 64;
    // These flags mark which keys have been seen; the vector is used only when there are more than
    // 64 keys.
    std::array<bool, FEW> few{};
    std::vector<bool> many(keys.size() > FEW ? keys.size() : 0, false);
    std::string storage;
    for (const auto& [k, v] : n.entries) {
        std::string_view key;
        if (!key_view(r, *k, storage, key)) return false;
        std::size_t index = 0;
        while (index < keys.size() && keys[index].name != key) ++index;
        if (index == keys.size()) {
            std::vector<std::string_view> names;
            names.reserve(keys.size());
            for (const KeyInfo& info : keys) names.push_back(info.name);
            return r.fail(*k, fmt::format("unknown field `{}`, expected {}", key,
                                          expected_names(names, "there are no fields")));
        }
        const bool was_seen = keys.size() > FEW ? many[index] : few[index];
        if (was_seen) return r.fail(*k, fmt::format("duplicate field `{}`", key));
        if (keys.size() > FEW) many[index] = true;
        else few[index] = true;
        auto scope = r.enter(key);
        if (!read_key(index, *v)) return false;
    }
    // Missing required keys are reported only after every entry has read cleanly, and the error is
    // placed at the mapping.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool was_seen = keys.size() > FEW ? many[i] : few[i];
        if (!was_seen && keys[i].need == Need::Required) return r.fail(n, fmt::format("missing field `{}`", keys[i].name));
    }
    return true;
}

}  // namespace movra::yaml
