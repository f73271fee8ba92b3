#pragma once
// A loaded registry as the service reads it: the decoding core's bundle, each field's tolerance
// and description, and which tables are drafts. A plain value: copying it copies everything.

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/model.hpp"
#include "registry/field_file.hpp"

namespace movra::registry {

struct Registry {
    core::Bundle bundle;                             // fields ascending by id, tables in file-name order
    std::map<std::string, Tolerance> tolerances;     // by field key
    std::map<std::string, std::string> descriptions; // by field key, trimmed
    std::set<std::string> drafts;                    // ids of the tables whose status is draft

    // The field's tolerance; abs 0 and pct 0 for a key the registry does not have.
    Tolerance tolerance(std::string_view key) const;
};

// A copy of the registry's bundle, checked and ready to be shared by many cores. Every Registry
// passed the core's checks when it was made, so a refusal here is a broken invariant and ends the
// process.
std::shared_ptr<const core::CheckedBundle> checked_bundle(const Registry& registry);
// A decoder over a copy of the registry's bundle (checked_bundle).
core::Core build_engine(const Registry& registry);

// A copy of every definition, in order.
std::vector<core::FieldDef> clone_field_defs(std::span<const core::FieldDef> fields);

}  // namespace movra::registry
