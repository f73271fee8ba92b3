#include "app/seed.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "registry/field_file.hpp"
#include "registry/load.hpp"
#include "registry/lock_file.hpp"
#include "text/file.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

// Whether a file of the source, at its path, is copied when nothing is at its target.
using Admit = std::function<bool(const fs::path& source)>;

std::expected<void, std::error_code> copy_missing(const fs::path& from, const fs::path& to, const Admit& admit) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec);
        const fs::directory_entry& entry = *it;
        fs::path target = to / entry.path().filename();
        std::error_code kind_ec;
        if (entry.symlink_status(kind_ec).type() == fs::file_type::directory) {
            if (auto copied = copy_missing(entry.path(), target, admit); !copied) return copied;
            continue;
        }
        std::error_code look_ec;
        if (fs::exists(fs::status(target, look_ec))) continue;
        if (!admit(entry.path())) continue;
        fs::copy_file(entry.path(), target, fs::copy_options::none, ec);
        if (ec) return std::unexpected(ec);
    }
    if (ec) return std::unexpected(ec);
    return {};
}

// The ids and keys the field files of a registry hold, with the ids its lock retired.
struct FieldsInUse {
    std::set<std::uint32_t> ids;
    std::set<std::string> keys;
};

FieldsInUse fields_in_use(const fs::path& registry) {
    FieldsInUse in_use;
    if (auto files = registry::yaml_files(registry / "fields")) {
        for (const fs::path& file : *files) {
            in_use.keys.insert(file.stem().native());
            auto text = text::read_utf8_file(file);
            if (!text) continue;
            auto field = registry::FieldSrc::deserialize(*text);
            if (!field) continue;
            in_use.ids.insert(field->id);
            in_use.keys.insert(field->key);
        }
    }
    std::vector<std::string> ignored;
    for (std::uint32_t id : registry::load_lock(registry, ignored).retired_ids) in_use.ids.insert(id);
    return in_use;
}

}  // namespace

std::expected<void, std::error_code> copy_dir_missing(const fs::path& from, const fs::path& to) {
    return copy_missing(from, to, [](const fs::path&) { return true; });
}

std::expected<void, std::error_code> seed_registry(const fs::path& seed, const fs::path& registry) {
    // Taken before anything is copied: the seed's own fields never collide with each other.
    const FieldsInUse in_use = fields_in_use(registry);
    std::set<fs::path> seed_fields;
    if (auto files = registry::yaml_files(seed / "fields")) seed_fields.insert(files->begin(), files->end());
    return copy_missing(seed, registry, [&](const fs::path& source) {
        if (!seed_fields.contains(source)) return true;
        auto text = text::read_utf8_file(source);
        if (!text) return false;
        auto field = registry::FieldSrc::deserialize(*text);
        return field && !in_use.ids.contains(field->id) && !in_use.keys.contains(field->key) &&
               !in_use.keys.contains(source.stem().native());
    });
}

}  // namespace movra::app
