/*
 * Places errors in the text and words their messages. position_at turns a byte offset into a line
 * and a column, and Error::text adds these to the message only when a position was set. The
 * message builders give fixed sentences about what was found and what was expected.
 */
#include "json/error.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "text/number.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace movra::json {

Position position_at(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::string_view before = text.substr(0, offset);
    std::size_t line_start = before.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t lines = 1;
    for (std::size_t i = 0; i < line_start; ++i)
        if (before[i] == '\n') ++lines;
    return Position{lines, offset - line_start};
}

// Without a position, the message stands alone.
std::string Error::text() const {
    if (!position) return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

namespace message {

using text::one_of;
using text::quoted;

std::string describe(const Value& found) {
    switch (found.type()) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::Int: return fmt::format("integer `{}`", found.as_int());
        case Value::Type::UInt: return fmt::format("integer `{}`", found.as_uint());
        case Value::Type::Float: return fmt::format("floating point `{}`", text::float_json(found.as_float()));
        case Value::Type::String: return "string " + quoted(found.as_string());
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
        case Value::Type::Written: return "written JSON";
    }
    // Reached only for a type value outside the listed ones, and it gives an empty description.
    return {};
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

// With no names to offer, the message says so instead of listing an empty set.
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", name);
    return fmt::format("unknown field `{}`, expected {}", name, one_of(expected));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
    return fmt::format("unknown variant `{}`, expected {}", name, one_of(expected));
}

}  // namespace message

}  // namespace movra::json
