#pragma once
// Adding a field to the registry: fields/<key>.yaml with the next free id and tier experimental,
// after the registry's similar fields were offered, kept only when the registry still loads.

#include <cstdint>
#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/state/design.hpp"
#include "studio/workbench/save.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The field file's text: the trimmed key, name, unit and description, decimals only for a
// decimal field (1 to 4).
std::string field_file_text(const NewField& request, std::uint32_t id);

// A new field added to the registry: {"advice", "similar"}, {"file", "id", "key"}, or the message
// of a refusal (POST /api/field).
std::expected<json::Value, std::string> add_field(Studio& studio, RegistryWrites& writes, const NewField& request);

}  // namespace movra::studio
