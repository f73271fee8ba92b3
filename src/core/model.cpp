// The field lookup.

#include "core/model.hpp"

namespace movra::core {

const FieldDef* find_field(std::span<const FieldDef> fields, std::string_view key) {
    for (const auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

}  // namespace movra::core
