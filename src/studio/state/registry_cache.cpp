#include "studio/state/registry_cache.hpp"

#include <cmath>
#include <utility>

#include "json/write.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {
namespace {

// The state's registry member is written straight as text, member by member in key order, as
// the one writer would write it from values: at start it is on the way to the first answer, and a
// large registry's values would cost many times the text.

void write_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);  // keys are plain words
    out.append("\":");
}

void write_finite_or_null(std::string& out, double x) {
    if (std::isfinite(x))
        json::write_float(out, x);
    else
        out.append("null");
}

void write_field(std::string& out, const registry::Registry& registry, const core::FieldDef& field) {
    const registry::Tolerance tolerance = registry.tolerance(field.key);
    const auto description = registry.descriptions.find(field.key);
    out.push_back('{');
    write_key(out, "decimals");
    json::write_uint(out, field.decimals);
    out.push_back(',');
    write_key(out, "description");
    if (description == registry.descriptions.end())
        out.append("null");
    else
        json::write_string(out, description->second);
    out.push_back(',');
    write_key(out, "id");
    json::write_uint(out, field.id);
    out.push_back(',');
    write_key(out, "key");
    json::write_string(out, field.key);
    out.push_back(',');
    write_key(out, "kind");
    json::write_string(out, core::word(field.kind));
    out.push_back(',');
    write_key(out, "max");
    write_finite_or_null(out, field.max);
    out.push_back(',');
    write_key(out, "min");
    write_finite_or_null(out, field.min);
    out.push_back(',');
    write_key(out, "name");
    json::write_string(out, field.name);
    out.push_back(',');
    write_key(out, "tier");
    json::write_string(out, core::word(field.tier));
    out.push_back(',');
    write_key(out, "tolerance");
    out.push_back('{');
    write_key(out, "abs");
    write_finite_or_null(out, tolerance.abs);
    out.push_back(',');
    write_key(out, "pct");
    write_finite_or_null(out, tolerance.pct);
    out.append("},");
    write_key(out, "type");
    json::write_string(out, core::word(field.type));
    out.push_back(',');
    write_key(out, "unit");
    json::write_string(out, field.unit);
    out.push_back('}');
}

void write_table(std::string& out, const registry::Registry& registry, const core::Table& table) {
    out.push_back('{');
    write_key(out, "draft");
    out.append(registry.drafts.contains(table.id) ? "true" : "false");
    out.push_back(',');
    write_key(out, "id");
    json::write_string(out, table.id);
    out.push_back(',');
    write_key(out, "name");
    json::write_string(out, table.name);
    out.push_back(',');
    write_key(out, "reader");
    json::write_string(out, core::word(table.reader));
    out.push_back(',');
    write_key(out, "version");
    json::write_uint(out, table.version);
    out.push_back('}');
}

// {"error"?, "fields", "tables"}: every field and table, or the error with empty lists.
std::string registry_state_text(const std::expected<registry::Registry, std::string>& registry) {
    std::string out;
    if (!registry) {
        out.append("{");
        write_key(out, "error");
        json::write_string(out, registry.error());
        out.append(",\"fields\":[],\"tables\":[]}");
        return out;
    }
    // About what a field and a table take, so that the text grows in few steps.
    out.reserve(64 + registry->bundle.fields.size() * 320 + registry->bundle.tables.size() * 96);
    out.append("{\"fields\":[");
    for (std::size_t i = 0; i < registry->bundle.fields.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_field(out, *registry, registry->bundle.fields[i]);
    }
    out.append("],\"tables\":[");
    for (std::size_t i = 0; i < registry->bundle.tables.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_table(out, *registry, registry->bundle.tables[i]);
    }
    out.append("]}");
    return out;
}

}  // namespace

const std::string& LoadedRegistry::state_json() const {
    std::call_once(json_once_, [this] { json_ = registry_state_text(registry_); });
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
