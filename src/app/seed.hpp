#pragma once
// Filling a registry folder from the seed registry: what is missing is copied, nothing is
// overwritten or deleted, so a person's changes survive every start.

#include <expected>
#include <filesystem>
#include <system_error>

namespace movra::app {

// Copies, recursively, every entry of `from` that `to` lacks. Folders (not links to folders)
// are walked; anything else is copied as a file when nothing exists at its place. The first
// file-system error ends the copy; what was copied stays.
std::expected<void, std::error_code> copy_dir_missing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace movra::app
