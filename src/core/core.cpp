// Making a core, and the appearance event of a new source.

#include "core/core.hpp"

#include <fmt/format.h>

namespace movra::core {

// Checking and taking over happen in CheckedBundle::create, so a failed bundle's first broken rule
// comes back here as the same message.
std::expected<Core, std::string> Core::create(Bundle bundle, CoreOptions options) {
    auto checked = CheckedBundle::create(std::move(bundle));
    if (!checked) return std::unexpected(std::move(checked.error()));
    return Core(std::move(*checked), std::move(options));
}

Core::Core(std::shared_ptr<const CheckedBundle> bundle, CoreOptions options)
    : bundle_(std::move(bundle)), options_(std::move(options)) {
    // Options that name services have them kept in normalized form, once, for comparison later;
    // without services passed_over_ stays empty, which is different from an empty list.
    if (options_.services) {
        passed_over_.emplace();
        for (const auto& s : *options_.services) passed_over_->push_back(normalize_uuid(s));
    }
}

CoreEvent Core::source_appeared(const Table& table, SharedText source_id, std::optional<std::int64_t> instance) const {
    CoreEvent::SourceAppeared e;
    e.source_id = std::move(source_id);
    e.table = table.id;
    e.table_version = table.version;
    if (table.instance) e.instance_label = table.instance->label;
    e.instance = instance;
    // With an instance the label and number are added: a table named "Meter" with label "bay" and
    // instance 3 is announced as "Meter · bay 3".
    e.name = table.instance && instance ? fmt::format("{} · {} {}", table.name, table.instance->label, *instance) : table.name;
    // Only mappings whose key has a field definition add one, so a key mapped twice adds its
    // definition twice.
    for (const auto& m : table.fields)
        if (const FieldDef* def = find_field(bundle().fields, m.key)) e.fields.push_back(*def);
    e.connectable = false;
    return CoreEvent{std::move(e)};
}

}  // namespace movra::core
