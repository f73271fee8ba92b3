#include "support/registry_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace movra::test {

std::string FieldYaml::text() const {
    std::string out = fmt::format("id: {}\nkey: {}\nname: {}\nunit: {}\ntype: {}\n", id, key, name, unit, type);
    if (decimals) out += fmt::format("decimals: {}\n", *decimals);
    out += fmt::format("min: {}\nmax: {}\nkind: {}\ntier: {}\ndescription: {}\n", min, max, kind, tier, description);
    return out + extra;
}

RegistryDir::RegistryDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "movra-registry-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "fields");
    std::filesystem::create_directories(root_ / "tables");
}

RegistryDir::~RegistryDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path RegistryDir::write(std::string_view relative, std::string_view text) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::filesystem::path RegistryDir::field(const FieldYaml& field, std::string_view file) const {
    std::string name = file.empty() ? field.key + ".yaml" : std::string(file);
    return write("fields/" + name, field.text());
}

std::filesystem::path RegistryDir::table(std::string_view id, std::string_view text) const {
    return write(fmt::format("tables/{}.yaml", id), text);
}

std::filesystem::path RegistryDir::lock(std::string_view json) const { return write("fields.lock.json", json); }

}  // namespace movra::test
