#pragma once
// A registry folder for a test: a fresh temporary folder with `fields` and `tables`, files
// written into it by relative path, removed again when the test is done.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

class RegistryDir {
public:
    RegistryDir();
    ~RegistryDir();
    RegistryDir(const RegistryDir&) = delete;
    RegistryDir& operator=(const RegistryDir&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `text` to root/relative (folders made as needed); the full path.
    std::filesystem::path write(std::string_view relative, std::string_view text) const;
    // fields/<key>.yaml, or fields/<file> when given.
    std::filesystem::path field(const FieldYaml& field, std::string_view file = {}) const;
    // tables/<id>.yaml
    std::filesystem::path table(std::string_view id, std::string_view text) const;
    // fields.lock.json
    std::filesystem::path lock(std::string_view json) const;

private:
    std::filesystem::path root_;
};

}  // namespace movra::test
