#pragma once
// The window's downloads: each lands in the user's Downloads folder under the name its address gives.

#include <webkit2/webkit2.h>

namespace movra::app {

// Handles the downloads of every web view of `context`; gives the handler's id.
gulong save_downloads_in_user_folder(WebKitWebContext* context);

}  // namespace movra::app
