#include "app/navigation.hpp"

#include "app/address.hpp"

namespace movra::app {

Navigation navigation_for(std::string_view address) {
    auto parts = split_address(address);
    if (!parts) return Navigation::cancel;
    if (parts->scheme == "data" || parts->scheme == "about") return Navigation::load;
    if (parts->host && *parts->host == "127.0.0.1") return Navigation::load;
    // A blob address names data that a page made; the service's page saves its reports through them.
    if (parts->scheme == "blob") {
        auto origin = split_address(address.substr(address.find(':') + 1));
        if (origin && origin->host && *origin->host == "127.0.0.1") return Navigation::load;
    }
    // Anything else handed to the desktop could start a local program (file, custom schemes).
    if (parts->scheme == "http" || parts->scheme == "https") return Navigation::open_in_browser;
    return Navigation::cancel;
}

Navigation new_window_for(std::string_view address) {
    return navigation_for(address) == Navigation::open_in_browser ? Navigation::open_in_browser : Navigation::cancel;
}

}  // namespace movra::app
