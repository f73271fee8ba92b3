/*
 * Writes a test registry's files into a temporary folder, and takes or puts back a snapshot of the
 * visible files under a root. FieldYaml::text renders a field file one key per line. RegistryDir
 * makes the fields and tables folders on construction, and each of its writers goes through
 * TempDir::write, which makes parent folders and replaces any existing file.
 */
#include "support/registry_dir.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace movra::test {

std::string FieldYaml::text() const {
    std::string out = fmt::format("id: {}\nkey: {}\nname: {}\nunit: {}\ntype: {}\n", id, key, name, unit, type);
    // The decimals line appears only when set. `extra` follows the description verbatim, so it can
    // add keys or break the file.
    if (decimals) out += fmt::format("decimals: {}\n", *decimals);
    out += fmt::format("min: {}\nmax: {}\nkind: {}\ntier: {}\ndescription: {}\n", min, max, kind, tier, description);
    return out + extra;
}

Files visible_files(const std::filesystem::path& root) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Only the file's own name is checked, so a file inside a folder whose name starts with a
        // dot is still taken.
        if (!entry.is_regular_file() || entry.path().filename().native().starts_with('.')) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

void restore_files(const std::filesystem::path& root, const Files& files) {
    // Removals are decided against a fresh snapshot before any writing. Every file in `files` is
    // then rewritten, changed or not.
    for (const auto& [name, bytes] : visible_files(root))
        if (!files.contains(name)) std::filesystem::remove(root / name);
    for (const auto& [name, bytes] : files) {
        std::ofstream out(root / name, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
}

RegistryDir::RegistryDir() : TempDir("movra-registry") {
    std::filesystem::create_directories(root() / "fields");
    std::filesystem::create_directories(root() / "tables");
}

std::filesystem::path RegistryDir::field(const FieldYaml& field, std::string_view file) const {
    // An empty `file` means the name comes from the field's key, e.g. key "power" gives
    // fields/power.yaml.
    std::string name = file.empty() ? field.key + ".yaml" : std::string(file);
    return write("fields/" + name, field.text());
}

std::filesystem::path RegistryDir::table(std::string_view id, std::string_view text) const {
    return write(fmt::format("tables/{}.yaml", id), text);
}

std::filesystem::path RegistryDir::lock(std::string_view json) const { return write("fields.lock.json", json); }

}  // namespace movra::test
