#pragma once
// What the window does with an address it is asked to load.

#include <string_view>

namespace movra::app {

enum class Navigation {
    load,             // stays in the window: the service's own pages, data and about addresses
    open_in_browser,  // cancelled in the window and handed to the desktop's default browser
    cancel,           // cancelled; nothing is started for it
};

// `address` is serialized (scheme in lower case, an IPv4 host in dotted decimal). Any scheme and port
// on host 127.0.0.1 loads, and so do blob addresses that a page of that host made; of the rest, only
// http and https reach the browser.
Navigation navigation_for(std::string_view address);

// What a request for a new window (a link with target=_blank) does: the window opens no second one,
// so an outside http or https address goes to the desktop's browser and everything else is cancelled.
Navigation new_window_for(std::string_view address);

}  // namespace movra::app
