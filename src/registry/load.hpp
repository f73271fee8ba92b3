#pragma once
// Loading a registry directory: fields/<key>.yaml, fields.lock.json and tables/<id>.yaml, read,
// checked and compiled into one `Registry`, or every problem found, in the order found.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/folder_view.hpp"
#include "registry/registry.hpp"

namespace movra::registry {

// How the registry's files end: a table or field, and a table's test vectors.
inline constexpr std::string_view YAML_SUFFIX = ".yaml";
inline constexpr std::string_view VECTORS_SUFFIX = ".vectors.yaml";

// The YAML files of a folder: names ending in ".yaml" but not ".vectors.yaml", sorted by
// their bytes. Entries are not tested for being files. A folder that cannot be listed gives
// "{folder}: {system error}".
std::expected<std::vector<std::filesystem::path>, std::string> yaml_files(const std::filesystem::path& dir);
// The same for the folder `relative` of a view.
std::expected<std::vector<std::filesystem::path>, std::string> yaml_files(const FolderView& view, std::string_view relative);

// Reads, checks and compiles the whole registry at `root`. Nothing is kept between calls; any
// number of loads may run at once on different threads. A folder of many files is read and
// compiled on a few threads of the load's own, its results joined in name order: the outcome
// (values, problems and their order) is the one of reading the files one after another.
std::expected<Registry, std::vector<std::string>> load_registry(const std::filesystem::path& root);
// The registry as `view` shows it: the disk with the view's files laid over it.
std::expected<Registry, std::vector<std::string>> load_registry(const FolderView& view);

// A registry that does not load whole, as far as it loads: every problem load_registry finds, and
// the registry of the fields and of the tables that compiled without a problem (none when the
// tables folder cannot be listed or the core refuses those tables together).
struct PartialRegistry {
    std::optional<Registry> registry;
    std::vector<std::string> problems;
    // Per problem: the length of the file's path it begins with, ": " following; npos where the
    // problem is not about one file.
    std::vector<std::size_t> subjects;
    std::size_t left_out = 0;  // table files that did not compile
};
PartialRegistry load_registry_partly(const FolderView& view);

}  // namespace movra::registry
