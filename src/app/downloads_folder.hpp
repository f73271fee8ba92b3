#pragma once
// The user's Downloads folder.

#include <filesystem>
#include <optional>

namespace movra::app {

// The XDG user directory for downloads when one is set, else `home`/Downloads; none without either.
std::optional<std::filesystem::path> downloads_folder(const char* xdg_download_dir, const char* home);

}  // namespace movra::app
