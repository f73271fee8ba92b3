#pragma once
// How the studio's answers show a file's path: beside the folder it belongs to.

#include <filesystem>
#include <string>

namespace movra::studio {

// `path` relative to the folder that holds `base` (so it begins with base's own name); the whole
// path when it lies elsewhere or when base has no containing folder.
std::string relative_path_text(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace movra::studio
