#pragma once
// The keys of a note that name no field of the registry. Such a note is kept, but nothing ever
// checks its numbers, so the person is told at once, with the field they most likely meant.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/model.hpp"

namespace movra::studio {

// The key of `fields` nearest to `key` (letters compared without case; a swap of two neighbours
// counts as one edit), when it is at most two edits away and fewer edits than `key` has letters;
// the first in the fields' order on a tie. None otherwise.
std::optional<std::string> nearest_field_key(std::string_view key, std::span<const core::FieldDef> fields);

// One sentence for each key of `values` that is no field: "powr is no field: did you mean power?",
// or "… is no field: nothing will check it." without a near one; joined by a space. Empty when
// every key is a field.
std::string keys_not_fields(const std::map<std::string, double>& values, std::span<const core::FieldDef> fields);

}  // namespace movra::studio
