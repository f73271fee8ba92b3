#include "studio/state/registry_cache.hpp"

#include <chrono>
#include <utility>

#include "json/write.hpp"
#include "registry/write_journal.hpp"
#include "registry/write_lock.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {
namespace {

// The state's registry member is written straight as text, member by member in key order, as
// the one writer would write it from values: at start it is on the way to the first answer, and a
// large registry's values would cost many times the text.

// One object's members, written in the order given (key order), with the commas between them.
class ObjectText {
public:
    explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
    // Starts the member `key` (a plain word): its value is written next, into the text returned.
    std::string& member(std::string_view key) {
        if (!first_) out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(key);
        out_.append("\":");
        return out_;
    }
    void end() { out_.push_back('}'); }

private:
    std::string& out_;
    bool first_ = true;
};

// A bound or tolerance that is not finite is written as null (by write_float, as from values).
void write_field(std::string& out, const registry::Registry& registry, const core::FieldDef& field) {
    const registry::Tolerance tolerance = registry.tolerance(field.key);
    const auto description = registry.descriptions.find(field.key);
    ObjectText o(out);
    json::write_uint(o.member("decimals"), field.decimals);
    if (description == registry.descriptions.end())
        o.member("description").append("null");
    else
        json::write_string(o.member("description"), description->second);
    json::write_uint(o.member("id"), field.id);
    json::write_string(o.member("key"), field.key);
    json::write_string(o.member("kind"), core::word(field.kind));
    json::write_float(o.member("max"), field.max);
    json::write_float(o.member("min"), field.min);
    json::write_string(o.member("name"), field.name);
    json::write_string(o.member("tier"), core::word(field.tier));
    ObjectText tol(o.member("tolerance"));
    json::write_float(tol.member("abs"), tolerance.abs);
    json::write_float(tol.member("pct"), tolerance.pct);
    tol.end();
    json::write_string(o.member("type"), core::word(field.type));
    json::write_string(o.member("unit"), field.unit);
    o.end();
}

void write_table(std::string& out, const registry::Registry& registry, const core::Table& table) {
    ObjectText o(out);
    o.member("draft").append(registry.drafts.contains(table.id) ? "true" : "false");
    json::write_string(o.member("id"), table.id);
    json::write_string(o.member("name"), table.name);
    json::write_string(o.member("reader"), core::word(table.reader));
    json::write_uint(o.member("version"), table.version);
    o.end();
}

// {"cut_save"?, "error"?, "fields", "tables"}: every field and table, or the error with empty lists.
std::string registry_state_text(const std::expected<registry::Registry, std::string>& registry,
                                const std::optional<std::string>& cut_save) {
    std::string out;
    out.push_back('{');
    if (cut_save) {
        out.append("\"cut_save\":");
        json::write_string(out, *cut_save);
        out.push_back(',');
    }
    if (!registry) {
        out.append("\"error\":");
        json::write_string(out, registry.error());
        out.append(",\"fields\":[],\"tables\":[]}");
        return out;
    }
    // About what a field and a table take, so that the text grows in few steps.
    out.reserve(64 + registry->bundle.fields.size() * 320 + registry->bundle.tables.size() * 96);
    out.append("\"fields\":[");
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
    std::call_once(json_once_, [this] { json_ = registry_state_text(registry_, cut_save_); });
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

// A journal the undo leaves is told with every state until it goes (its removal, or an edit of
// the files it names, changes the folders and so loads them again); one it would undo is the
// next start's, and is not told. Nor is one under a held write lock: a save being placed now,
// whose files are not read for it. Held here while it is looked at, no save begins meanwhile.
std::optional<std::string> cut_save_message(const std::filesystem::path& root) {
    if (!registry::has_write_journal(root)) return std::nullopt;
    auto lock = registry::WriteLock::take(root, std::chrono::milliseconds(0));
    if (!lock) return std::nullopt;
    const registry::CutWrite cut = registry::look_at_cut_write(root);
    if (cut.verdict == registry::CutWrite::Verdict::Edited || cut.verdict == registry::CutWrite::Verdict::Refused)
        return cut.message(root);
    return std::nullopt;
}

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
    next->loaded = std::make_shared<const LoadedRegistry>(load_registry_or_error(root_), loads_.load() + 1,
                                                          cut_save_message(root_));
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
