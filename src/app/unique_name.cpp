/*
 * Builds numbered variants of a file name and hands them to os::free_path, which picks the first
 * one that is free in a folder; extension_start decides where the number goes.
 */
#include "app/unique_name.hpp"

#include <fmt/format.h>

#include "os/file.hpp"

namespace movra::app {
namespace {

bool short_alphabetic(std::string_view part) {
    if (part.empty() || part.size() > 8) return false;
    for (char c : part) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

std::size_t extension_start(std::string_view name) {
    std::size_t last = name.rfind('.');
    if (last == std::string_view::npos || last == 0) return name.size();
    std::size_t before = name.rfind('.', last - 1);
    // "x.tar.gz": last is 5, before is 1, and "tar" is short and alphabetic, so the extension
    // starts at 1 and numbered_name gives "x (2).tar.gz".
    if (before != std::string_view::npos && before > 0 && short_alphabetic(name.substr(before + 1, last - before - 1))) {
        return before;
    }
    return last;
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned n) {
    std::size_t ext = extension_start(name);
    return fmt::format("{} ({}){}", name.substr(0, ext), n, name.substr(ext));
}

std::expected<std::filesystem::path, os::IoError> unique_path(const std::filesystem::path& folder, std::string_view name) {
    // Try 1 is the name as given; each later try n is the numbered form, so the first numbered
    // name tried is "a (2).txt".
    return os::free_path(folder, [name](unsigned n) { return n == 1 ? std::string(name) : numbered_name(name, n); });
}

}  // namespace movra::app
