/*
 * Answers lookups on a loaded Registry and makes checked bundles and cores from copies of its
 * bundle, leaving the Registry itself unchanged.
 */
#include "registry/registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace movra::registry {

Tolerance Registry::tolerance(std::string_view key) const {
    // A std::string is built for each lookup to search the string-keyed map; a missing key gives a
    // default-constructed Tolerance.
    auto found = tolerances.find(std::string(key));
    return found == tolerances.end() ? Tolerance{} : found->second;
}

std::shared_ptr<const core::CheckedBundle> checked_bundle(const Registry& registry) {
    core::Bundle copy{clone_field_defs(registry.bundle.fields), registry.bundle.tables, registry.bundle.version};
    auto checked = core::CheckedBundle::create(std::move(copy));
    // A refusal aborts instead of returning an error, since loading already required
    // core::check_bundle to pass.
    if (!checked) {
        std::fputs("bundle was validated on load\n", stderr);
        std::abort();
    }
    return std::move(*checked);
}

core::Core build_engine(const Registry& registry) { return core::Core(checked_bundle(registry)); }

std::vector<core::FieldDef> clone_field_defs(std::span<const core::FieldDef> fields) {
    return std::vector<core::FieldDef>(fields.begin(), fields.end());
}

}  // namespace movra::registry
