#include "app/downloads_folder.hpp"

#include <glib.h>

namespace movra::app {

std::optional<std::filesystem::path> downloads_folder(const char* xdg_download_dir, const char* home) {
    if (xdg_download_dir && *xdg_download_dir) return std::filesystem::path(xdg_download_dir);
    if (home && *home) return std::filesystem::path(home) / "Downloads";
    return std::nullopt;
}

std::optional<std::filesystem::path> user_downloads_folder() {
    return downloads_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

}  // namespace movra::app
