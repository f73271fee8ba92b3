/*
 * Turns a download address, and optionally a suggested name, into a bare file name. address_name
 * reads the "name" query value through split_address and form_value, and plain_name cuts it down
 * to its last path part. Each public overload falls back to default_download_name when nothing
 * usable remains.
 */
#include "app/download_name.hpp"

#include "app/address.hpp"

namespace movra::app {

namespace {

// What follows the last "/" (or NUL), or nothing when that is empty, "." or "..".
std::string_view plain_name(std::string_view name) {
    // The two-byte view makes the search also stop at NUL, which a plain "/\0" literal would drop.
    // For "a/b/c.jsonl", cut is 3, leaving "c.jsonl".
    if (std::size_t cut = name.find_last_of(std::string_view("/\0", 2)); cut != std::string_view::npos) {
        name.remove_prefix(cut + 1);
    }
    if (name == "." || name == "..") return {};
    return name;
}

std::string address_name(std::string_view address) {
    auto parts = split_address(address);
    if (!parts || !parts->query) return {};
    auto value = form_value(*parts->query, "name");
    if (!value) return {};
    return std::string(plain_name(*value));
}

}  // namespace

std::string download_name(std::string_view address) {
    std::string name = address_name(address);
    return name.empty() ? std::string(default_download_name) : name;
}

std::string download_name(std::string_view address, std::string_view suggested) {
    if (std::string name = address_name(address); !name.empty()) return name;
    // The address's own name wins over the suggestion, and an empty result from either step passes
    // to the next choice.
    if (std::string_view name = plain_name(suggested); !name.empty()) return std::string(name);
    return std::string(default_download_name);
}

}  // namespace movra::app
