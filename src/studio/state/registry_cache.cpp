#include "studio/state/registry_cache.hpp"

#include <cmath>
#include <utility>

#include "json/value.hpp"
#include "json/write.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {
namespace {

json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

json::Value field_json(const registry::Registry& registry, const core::FieldDef& field) {
    const registry::Tolerance tolerance = registry.tolerance(field.key);
    json::Object tol;
    tol.set("abs", finite_or_null(tolerance.abs));
    tol.set("pct", finite_or_null(tolerance.pct));
    auto description = registry.descriptions.find(field.key);
    json::Object out;
    out.set("decimals", static_cast<unsigned>(field.decimals));
    out.set("description",
            description == registry.descriptions.end() ? json::Value(nullptr) : json::Value(description->second));
    out.set("id", field.id);
    out.set("key", field.key);
    out.set("kind", core::word(field.kind));
    out.set("max", finite_or_null(field.max));
    out.set("min", finite_or_null(field.min));
    out.set("name", field.name);
    out.set("tier", core::word(field.tier));
    out.set("tolerance", std::move(tol));
    out.set("type", core::word(field.type));
    out.set("unit", field.unit);
    return out;
}

json::Value table_json(const registry::Registry& registry, const core::Table& table) {
    json::Object out;
    out.set("draft", registry.drafts.contains(table.id));
    out.set("id", table.id);
    out.set("name", table.name);
    out.set("reader", core::word(table.reader));
    out.set("version", table.version);
    return out;
}

json::Value registry_state_json(const std::expected<registry::Registry, std::string>& registry) {
    json::Object out;
    json::Array fields, tables;
    if (registry) {
        for (const core::FieldDef& field : registry->bundle.fields) fields.push_back(field_json(*registry, field));
        for (const core::Table& table : registry->bundle.tables) tables.push_back(table_json(*registry, table));
    } else {
        out.set("error", registry.error());
    }
    out.set("fields", std::move(fields));
    out.set("tables", std::move(tables));
    return out;
}

}  // namespace

const std::string& LoadedRegistry::state_json() const {
    std::call_once(json_once_, [this] { json_ = json::to_text(registry_state_json(registry_)); });
    return json_;
}

std::shared_ptr<const core::CheckedBundle> LoadedRegistry::checked() const {
    std::call_once(checked_once_, [this] {
        if (registry_) checked_ = registry::checked_bundle(*registry_);
    });
    return checked_;
}

namespace {

// The folders inside the registry that the loader lists; the lock file sits in the root.
constexpr std::string_view INSIDE[] = {"fields", "tables"};

}  // namespace

RegistryCache::RegistryCache(std::filesystem::path root, RegistryCacheOptions options)
    : root_(std::move(root)), options_(options) {
    folders_ = {root_};
    for (std::string_view name : INSIDE) folders_.push_back(root_ / name);
}

std::shared_ptr<const LoadedRegistry> RegistryCache::get() {
    if (auto current = current_.load(); current && unchanged(*current)) return current->loaded;
    std::lock_guard lock(load_mutex_);
    // Another thread may have loaded while this one waited.
    if (auto current = current_.load(); current && unchanged(*current)) return current->loaded;
    // Watched before the load starts: whatever changes from here on, during the load included,
    // makes the next read load again.
    std::shared_ptr<Generation> next = watch_folders();
    next->loaded = std::make_shared<const LoadedRegistry>(load_registry_or_error(root_));
    loads_.fetch_add(1);
    current_.store(next);
    return next->loaded;
}

bool RegistryCache::watching() const {
    auto current = current_.load();
    return current && current->watch.has_value();
}

bool RegistryCache::unchanged(Generation& generation) const {
    if (generation.watch) return !generation.watch->changed();
    if (!generation.snapshot || generation.snapshot->recent()) return false;
    return registry::FolderSnapshot::take(folders_) == *generation.snapshot;
}

std::shared_ptr<RegistryCache::Generation> RegistryCache::watch_folders() const {
    auto generation = std::make_shared<Generation>();
    if (options_.watch) {
        // A watch refused now (the limit reached, a network share) may be had at a later load.
        if (auto watch = registry::FolderWatch::open(root_, INSIDE)) {
            generation->watch.emplace(std::move(*watch));
            return generation;
        }
    }
    generation->snapshot.emplace(registry::FolderSnapshot::take(folders_));
    return generation;
}

}  // namespace movra::studio
