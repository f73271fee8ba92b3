#pragma once
// Field files: fields/<key>.yaml, one field definition each, and the rules every one of them
// must keep.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "yaml/read.hpp"

namespace movra::registry {

// How far a decoded value may lie from a noted one and still count as the same: the larger of
// `abs` (in the field's unit) and `pct` percent of the noted value.
struct Tolerance {
    double abs = 0;
    double pct = 0;
    friend bool operator==(const Tolerance&, const Tolerance&) = default;
};

struct FieldSrc {
    std::uint32_t id = 0;
    std::string key;
    std::string name;
    std::string unit;
    core::FieldType type = core::FieldType::Int;
    std::uint8_t decimals = 0;
    double min = 0;
    double max = 0;
    core::SampleKind kind = core::SampleKind::Instantaneous;
    core::Tier tier = core::Tier::Experimental;
    Tolerance tolerance;  // abs 0 and pct 0 when absent, empty or null
    std::string description;

    // The text must hold exactly one document, a mapping (or empty); else the reader's message.
    static std::expected<FieldSrc, std::string> deserialize(std::string_view text);
};

// A field key: 1 to 40 characters, lower-case ASCII letters, digits and "_", the first a letter.
// Only a key that passes may become part of a file path.
bool is_field_key(std::string_view key);

// The field rules, in their order; each broken rule appends its message, led by `source` (the
// file's path in the registry). `stem` is the file name without ".yaml"; `earlier` the
// definitions read before this one, in file-name order.
void check_field(const FieldSrc& field, std::string_view source, std::string_view stem,
                 std::span<const core::FieldDef> earlier, std::vector<std::string>& problems);

// The compiled definition: every member as written (name and unit not trimmed).
core::FieldDef field_def(const FieldSrc& field);

// The description as the registry keeps it: White_Space trimmed at both ends.
std::string trimmed_description(const FieldSrc& field);

}  // namespace movra::registry

template <>
struct movra::yaml::Shape<movra::core::FieldType> {
    static Enumeration<core::FieldType> shape() { return enumeration<core::FieldType>("enum FieldType", core::words<core::FieldType>()); }
};
template <>
struct movra::yaml::Shape<movra::core::SampleKind> {
    static Enumeration<core::SampleKind> shape() { return enumeration<core::SampleKind>("enum SampleKind", core::words<core::SampleKind>()); }
};
template <>
struct movra::yaml::Shape<movra::core::Tier> {
    static Enumeration<core::Tier> shape() { return enumeration<core::Tier>("enum Tier", core::words<core::Tier>()); }
};

template <>
struct movra::yaml::Shape<movra::registry::Tolerance> {
    using T = registry::Tolerance;
    static constexpr auto shape() {
        return record("struct Tolerance", defaulted("abs", &T::abs), defaulted("pct", &T::pct));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::FieldSrc> {
    using T = registry::FieldSrc;
    static constexpr auto shape() {
        return record("struct FieldSrc", required("id", &T::id), required("key", &T::key),
                      required("name", &T::name), required("unit", &T::unit), required("type", &T::type),
                      defaulted("decimals", &T::decimals), required("min", &T::min), required("max", &T::max),
                      required("kind", &T::kind), required("tier", &T::tier),
                      defaulted("tolerance", &T::tolerance), required("description", &T::description));
    }
};
