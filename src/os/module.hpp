#pragma once
// A module of the program (a shared object beside it or under its prefix) loaded on demand.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace movra::os {

// Loads the first of `paths` that exists, for the rest of the process, and gives its symbol
// `entry`; else why not: the loader's own message, "{path} has no {entry}", or
// "no {what} at {path} {path}..." when none of them exists.
std::expected<void*, std::string> load_module_entry(std::span<const std::filesystem::path> paths, const char* entry,
                                                    std::string_view what);

}  // namespace movra::os
