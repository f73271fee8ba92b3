#include "app/download_name.hpp"

#include "app/address.hpp"

namespace movra::app {

std::string download_name(std::string_view address) {
    auto parts = split_address(address);
    if (!parts || !parts->query) return std::string(default_download_name);
    auto value = form_value(*parts->query, "name");
    if (!value) return std::string(default_download_name);
    std::string_view name = *value;
    if (std::size_t cut = name.find_last_of(std::string_view("/\0", 2)); cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
    }
    if (name.empty() || name == "." || name == "..") return std::string(default_download_name);
    return std::string(name);
}

}  // namespace movra::app
