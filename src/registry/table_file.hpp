#pragma once
// The table file: one YAML document read into TableSrc and its sub-records. What the values
// must satisfy, and how they become the decoding core's Table, is the table compiler's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "registry/writes.hpp"
#include "yaml/read.hpp"
#include "yaml/value.hpp"

namespace movra::registry {

struct MatchSrc {
    std::optional<std::uint16_t> manufacturer_id;
    std::optional<std::string> name_prefix;
    std::optional<std::string> service;
    std::uint64_t min_length = 0;
    std::optional<std::string> when;
};

struct PartSrc {
    std::string name;
    core::PartType type = core::PartType::U8;
    std::optional<std::string> when;
    bool repeat = false;
};

struct LayoutSrc {
    std::uint64_t start = 0;
    std::vector<PartSrc> parts;
};

struct NotifySrc {
    std::string service;
    std::string characteristic;
    std::uint64_t min_length = 0;
};

struct InstanceSrc {
    std::string label;
    std::string value;
};

// How settled a table is. A draft is checked like any other table but left out of what apps get.
enum class Status : std::uint8_t { Draft, Experimental, Stable };

struct TableSrc {
    std::string id;
    std::string name;
    std::string reader;  // a core::Reader word, checked by the compiler with its own message
    std::uint32_t version = 0;
    std::string status;  // a Status word, likewise
    std::string provenance;
    std::vector<std::string> verified_on;
    std::vector<MatchSrc> match;
    std::optional<std::string> only_when;
    std::optional<InstanceSrc> instance;
    std::optional<NotifySrc> notify;
    std::uint64_t stale_after_ms = 0;
    std::optional<LayoutSrc> layout;
    std::optional<WritesSrc> start;
    std::optional<WritesSrc> poll;
    // Field key to mapping, in the order written: a plain expression (text or number) or a
    // mapping of settings (`value`, `only_when`, `rate`).
    yaml::Mapping fields;

    // The text must hold exactly one document, a mapping (or empty); else the reader's message.
    static std::expected<TableSrc, std::string> deserialize(std::string_view text);
};

// The `rate` setting of a field mapping, read from the value already read.
struct RateSrc {
    std::string count;
    std::string time;
    double count_wrap = 0;
    double time_wrap = 0;
    yaml::Value time_unit;  // a number or an expression text; must come to a constant above 0
    std::uint64_t stop_ms = 3000;

    // Null reads as an empty mapping; the messages carry no path and no position.
    static std::expected<RateSrc, std::string> from_value(const yaml::Value& value);
};

// True unless the setting is one of "value", "only_when" and "rate".
bool is_unknown_setting(std::string_view key);

}  // namespace movra::registry

template <>
struct movra::yaml::Shape<movra::core::PartType> {
    static Enumeration<core::PartType> shape() { return enumeration<core::PartType>("enum PartType", core::words<core::PartType>()); }
};

template <>
struct movra::yaml::Shape<movra::registry::MatchSrc> {
    using T = registry::MatchSrc;
    static constexpr auto shape() {
        return record("struct MatchSrc", optional("manufacturer_id", &T::manufacturer_id),
                      optional("name_prefix", &T::name_prefix), optional("service", &T::service),
                      defaulted("min_length", &T::min_length), optional("when", &T::when));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::PartSrc> {
    using T = registry::PartSrc;
    static constexpr auto shape() {
        return record("struct PartSrc", required("name", &T::name), required("type", &T::type),
                      optional("when", &T::when), defaulted("repeat", &T::repeat));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::LayoutSrc> {
    using T = registry::LayoutSrc;
    static constexpr auto shape() {
        return record("struct LayoutSrc", required("start", &T::start), required("parts", &T::parts));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::NotifySrc> {
    using T = registry::NotifySrc;
    static constexpr auto shape() {
        return record("struct NotifySrc", required("service", &T::service),
                      required("characteristic", &T::characteristic), defaulted("min_length", &T::min_length));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::InstanceSrc> {
    using T = registry::InstanceSrc;
    static constexpr auto shape() {
        return record("struct InstanceSrc", required("label", &T::label), required("value", &T::value));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::WritesSrc> {
    using T = registry::WritesSrc;
    static constexpr auto shape() {
        return record("struct WritesSrc", required("service", &T::service),
                      required("characteristic", &T::characteristic), required("frames", &T::frames),
                      defaulted("with_response", &T::with_response), defaulted("every_ms", &T::every_ms));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::TableSrc> {
    using T = registry::TableSrc;
    static constexpr auto shape() {
        return record("struct TableSrc", required("id", &T::id), required("name", &T::name),
                      required("reader", &T::reader), required("version", &T::version),
                      required("status", &T::status), required("provenance", &T::provenance),
                      defaulted("verified_on", &T::verified_on), required("match", &T::match),
                      optional("only_when", &T::only_when), optional("instance", &T::instance),
                      optional("notify", &T::notify), required("stale_after_ms", &T::stale_after_ms),
                      optional("layout", &T::layout), optional("start", &T::start), optional("poll", &T::poll),
                      required("fields", &T::fields));
    }
};

template <>
struct movra::yaml::Shape<movra::registry::RateSrc> {
    using T = registry::RateSrc;
    static constexpr auto shape() {
        return record("struct RateSrc", required("count", &T::count), required("time", &T::time),
                      required("count_wrap", &T::count_wrap), required("time_wrap", &T::time_wrap),
                      required("time_unit", &T::time_unit), defaulted("stop_ms", &T::stop_ms));
    }
};

template <>
struct movra::core::Words<movra::registry::Status> {
    static constexpr std::string_view list[] = {"draft", "experimental", "stable"};
};
