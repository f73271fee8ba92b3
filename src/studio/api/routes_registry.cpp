#include "studio/api/routes_registry.hpp"

#include "studio/workbench/new_field.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const TableYaml& request) {
    return save_table(studio, writes, request);
}

std::expected<json::Value, std::string> api_field(Studio& studio, RegistryWrites& writes, const NewField& request) {
    return add_field(studio, writes, request);
}

}  // namespace movra::studio
