/*
 * Reads a table file's YAML into TableSrc and a field's rate setting into RateSrc, and tells known
 * field settings from unknown ones.
 */
#include "registry/table_file.hpp"

namespace movra::registry {

std::expected<TableSrc, std::string> TableSrc::deserialize(std::string_view text) {
    return yaml::from_text<TableSrc>(text);
}

std::expected<RateSrc, std::string> RateSrc::from_value(const yaml::Value& value) {
    // A null rate is read as a mapping with no settings, so each required setting is reported as
    // missing.
    if (value.is_null()) return yaml::from_value<RateSrc>(yaml::Value{yaml::Mapping{}});
    return yaml::from_value<RateSrc>(value);
}

bool is_unknown_setting(std::string_view key) { return key != "value" && key != "only_when" && key != "rate"; }

}  // namespace movra::registry
