#pragma once
// Files the registry writes make exist for the first time: created exclusively, never through a
// link and never over a file that is there, so that undoing the write may delete it safely.

#include <expected>
#include <filesystem>
#include <string_view>

#include "text/file.hpp"

namespace movra::studio {

// Creates `path` (EEXIST when anything is there, ELOOP for a link) and writes all of `bytes`; a
// file that could not be written whole is removed again.
std::expected<void, text::IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace movra::studio
