#include "app/seed.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "registry/field_file.hpp"
#include "registry/load.hpp"
#include "registry/lock_file.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

// Whether a file of the source, at its path, is copied when nothing is at its target.
using Admit = std::function<bool(const fs::path& source)>;
// Told of a file or folder that could not be copied, with why: whether the copy goes on.
using Failed = std::function<bool(const fs::path& target, std::error_code)>;

std::error_code code_of(const os::IoError& error) {
    return {error.code > 0 ? error.code : EINVAL, std::system_category()};
}

// False when a failure ended the copy.
bool copy_missing(const fs::path& from, const fs::path& to, const Admit& admit, const Failed& failed) {
    if (auto made = os::make_folders(to); !made) return failed(to, code_of(made.error()));
    auto folder = os::Folder::open(from, true);
    if (!folder) return failed(from, code_of(folder.error()));
    auto names = folder->names();
    if (!names) return failed(from, code_of(names.error()));
    for (const std::string& name : *names) {
        const fs::path source = from / name;
        const fs::path target = to / name;
        if (auto kind = folder->status(name); kind && kind->kind == os::Status::Kind::Folder) {
            if (!copy_missing(source, target, admit, failed)) return false;
            continue;
        }
        if (os::status(target, true)) continue;
        if (!admit(source)) continue;
        if (auto copied = os::copy_new_file(source, target); !copied && !failed(target, code_of(copied.error())))
            return false;
    }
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
