#pragma once
// Filling a registry folder from the seed registry: what is missing is copied, nothing is
// overwritten or deleted, so a person's changes survive every start.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace movra::app {

// Copies, recursively, every entry of `from` that `to` lacks. Folders (not links to folders)
// are walked; anything else is copied as a file when nothing exists at its place. The first
// file-system error ends the copy; what was copied stays.
std::expected<void, std::error_code> copy_dir_missing(const std::filesystem::path& from, const std::filesystem::path& to);

// Fills the registry folder `registry` from `seed` as copy_dir_missing does, except that a failure
// costs only what failed: the copy goes on, and every "{path}: {why}" is answered. A seed
// field file (fields/*.yaml) goes in only when both its id and its key are free there: no field
// file of the registry has them (a file that cannot be read claims the key of its name) and the
// registry's lock has not retired the id. A seed field its owner removed and whose id or key
// another field took since stays out, so a registry its owner changed still loads.
std::vector<std::string> seed_registry(const std::filesystem::path& seed, const std::filesystem::path& registry);

}  // namespace movra::app
