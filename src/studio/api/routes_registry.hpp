#pragma once
// The requests that write into the registry: a table saved with its evidence, a field added. Both
// hold the registry's writers (RegistryWrites) so that no two writes interleave.

#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/state/design.hpp"
#include "studio/state/studio.hpp"
#include "studio/workbench/save.hpp"

namespace movra::studio {

// POST /api/save: the answer of a save, or the message of a refusal.
std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const TableYaml& request);
// POST /api/field: {"advice", "similar"}, {"file", "id", "key"}, or the message of a refusal.
std::expected<json::Value, std::string> api_field(Studio& studio, RegistryWrites& writes, const NewField& request);

}  // namespace movra::studio
