#include "app/seed.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "registry/field_file.hpp"
#include "registry/load.hpp"
#include "registry/lock_file.hpp"
#include "os/file.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

// Whether a file of the source, at its path, is copied when nothing is at its target.
using Admit = std::function<bool(const fs::path& source)>;
// Told of a file or folder that could not be copied, with why: whether the copy goes on.
using Failed = std::function<bool(const fs::path& target, std::error_code)>;

// False when a failure ended the copy.
bool copy_missing(const fs::path& from, const fs::path& to, const Admit& admit, const Failed& failed) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return failed(to, ec);
    fs::directory_iterator it(from, ec);
    if (ec) return failed(from, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return failed(from, ec);
        const fs::directory_entry& entry = *it;
        fs::path target = to / entry.path().filename();
        std::error_code kind_ec;
        if (entry.symlink_status(kind_ec).type() == fs::file_type::directory) {
            if (!copy_missing(entry.path(), target, admit, failed)) return false;
            continue;
        }
        std::error_code look_ec;
        if (fs::exists(fs::status(target, look_ec))) continue;
        if (!admit(entry.path())) continue;
        fs::copy_file(entry.path(), target, fs::copy_options::none, ec);
        if (ec && !failed(target, ec)) return false;
    }
    if (ec) return failed(from, ec);
    return true;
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
            auto text = os::read_utf8_file(file);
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
    std::error_code first;
    copy_missing(
        from, to, [](const fs::path&) { return true; },
        [&](const fs::path&, std::error_code ec) {
            first = ec;
            return false;
        });
    if (first) return std::unexpected(first);
    return {};
}

std::vector<std::string> seed_registry(const fs::path& seed, const fs::path& registry) {
    // Taken before anything is copied: the seed's own fields never collide with each other.
    const FieldsInUse in_use = fields_in_use(registry);
    std::set<fs::path> seed_fields;
    if (auto files = registry::yaml_files(seed / "fields")) seed_fields.insert(files->begin(), files->end());
    std::vector<std::string> failures;
    copy_missing(
        seed, registry,
        [&](const fs::path& source) {
            if (!seed_fields.contains(source)) return true;
            auto text = os::read_utf8_file(source);
            if (!text) return false;
            auto field = registry::FieldSrc::deserialize(*text);
            return field && !in_use.ids.contains(field->id) && !in_use.keys.contains(field->key) &&
                   !in_use.keys.contains(source.stem().native());
        },
        // A file that cannot be copied (a registry on a read-only disk) costs that file alone.
        [&](const fs::path& target, std::error_code ec) {
            failures.push_back(os::path_error(target, ec.value()));
            return true;
        });
    return failures;
}

}  // namespace movra::app
