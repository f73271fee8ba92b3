/*
 * Hooks WebKit's downloads so each one is saved under a fresh name in the user's downloads folder.
 * save_downloads_in_user_folder listens for download-started on the context, each started download
 * gets a decide-destination handler, and that handler builds the path and sets it. If a step
 * fails, the handler returns FALSE and WebKit chooses by itself.
 */
#include "app/window/downloads.hpp"

#include <filesystem>
#include <system_error>

#include "app/download_name.hpp"
#include "app/downloads_folder.hpp"
#include "app/unique_name.hpp"
#include "os/folder.hpp"

namespace movra::app {
namespace {

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const char* address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    auto folder = downloads_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    if (!folder) return FALSE;  // WebKit's own destination and name
    if (!os::make_folders(*folder)) return FALSE;
    // A null address or suggested name is passed on as an empty string, so download_name always
    // gets two strings.
    auto path = unique_path(*folder, download_name(address ? address : "", suggested ? suggested : ""));
    if (!path) return FALSE;
    // WebKit takes the destination as a file URI, not a plain path; the URI is freed once it has
    // been set.
    char* destination = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!destination) return FALSE;
    // Should a file appear under the name after the look-up, the download fails rather than replace it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, destination);
    g_free(destination);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

gulong save_downloads_in_user_folder(WebKitWebContext* context) {
    return g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace movra::app
