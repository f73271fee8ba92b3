#include "studio/api/routes_registry.hpp"

#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/new_field.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const TableYaml& request) {
    // What is saved is what a check takes: the page checks a text before it saves it.
    if (request.yaml.size() > DRAFT_MOST_BYTES) return std::unexpected(table_too_long());
    return save_table(studio, writes, request);
}

std::expected<json::Value, std::string> api_field(Studio& studio, RegistryWrites& writes, const NewField& request) {
    return add_field(studio, writes, request);
}

}  // namespace movra::studio
