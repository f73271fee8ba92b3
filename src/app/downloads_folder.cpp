/*
 * Prefers a non-empty XDG download directory, then home/Downloads; null and empty strings both
 * count as unset.
 */
#include "app/downloads_folder.hpp"

namespace movra::app {

std::optional<std::filesystem::path> downloads_folder(const char* xdg_download_dir, const char* home) {
    if (xdg_download_dir && *xdg_download_dir) return std::filesystem::path(xdg_download_dir);
    if (home && *home) return std::filesystem::path(home) / "Downloads";
    return std::nullopt;
}

}  // namespace movra::app
