#include "registry/table_file.hpp"

#include <array>

namespace movra::registry {

namespace {
constexpr std::array<std::string_view, 3> status_words = {"draft", "experimental", "stable"};
}  // namespace

std::string_view word(Status s) { return status_words[static_cast<std::size_t>(s)]; }

std::expected<TableSrc, std::string> TableSrc::deserialize(std::string_view text) {
    return yaml::from_text<TableSrc>(text);
}

std::expected<RateSrc, std::string> RateSrc::from_value(const yaml::Value& value) {
    if (value.is_null()) return yaml::from_value<RateSrc>(yaml::Value{yaml::Mapping{}});
    return yaml::from_value<RateSrc>(value);
}

bool is_unknown_setting(std::string_view key) { return key != "value" && key != "only_when" && key != "rate"; }

}  // namespace movra::registry

namespace movra::core {
template <> std::optional<registry::Status> from_word<registry::Status>(std::string_view w) {
    for (std::size_t i = 0; i < registry::status_words.size(); ++i)
        if (registry::status_words[i] == w) return static_cast<registry::Status>(i);
    return std::nullopt;
}
}  // namespace movra::core
