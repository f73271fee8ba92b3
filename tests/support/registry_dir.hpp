#pragma once
// A registry folder for a test: a temporary folder with `fields` and `tables` and helpers that
// write the registry's files into it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace movra::test {

// The text of a field file. Every member has a valid value; a test changes the one it is about.
// `extra` is appended as it is (further keys, or anything else).
struct FieldYaml {
    std::uint32_t id = 1;
    std::string key = "power";
    std::string name = "Power";
    std::string unit = "W";
    std::string type = "int";
    std::optional<std::string> decimals;  // the line is left out when none
    std::string min = "0";
    std::string max = "2000";
    std::string kind = "instantaneous";
    std::string tier = "experimental";
    std::string description = "Power at the cranks.";
    std::string extra;

    std::string text() const;
};

// Every regular file under `root` with its bytes, by its path inside ("tables/x.yaml"). Names that
// start with a dot (the write lock, a journal, temporary files) are left out.
using Files = std::map<std::string, std::string>;
Files visible_files(const std::filesystem::path& root);
// Makes the visible files under `root` exactly `files` again: others removed, these rewritten.
void restore_files(const std::filesystem::path& root, const Files& files);

class RegistryDir : public TempDir {
public:
    RegistryDir();

    // fields/<key>.yaml, or fields/<file> when given.
    std::filesystem::path field(const FieldYaml& field, std::string_view file = {}) const;
    // tables/<id>.yaml
    std::filesystem::path table(std::string_view id, std::string_view text) const;
    // fields.lock.json
    std::filesystem::path lock(std::string_view json) const;
};

}  // namespace movra::test
