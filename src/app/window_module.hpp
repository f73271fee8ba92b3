#pragma once
// Finding the program's modules (the window's, the Bluetooth one's) and loading the window module.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/folders.hpp"
#include "app/window.hpp"

namespace movra::app {

inline constexpr const char* window_module_file = "movra-window.so";

// Whether a display may exist: DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool display_may_exist(const Environment& env);

// Where a module of the program is looked for: beside the program (the build tree), then in the
// library folder of the prefix the program is installed under (<prefix>/lib/movra-studio).
std::vector<std::filesystem::path> module_paths(const std::filesystem::path& program_folder, const char* file);

// Where the window module is looked for: beside the program (the build tree), then in the library folder
// of the prefix the program is installed under (<prefix>/lib/movra-studio).
std::vector<std::filesystem::path> window_module_paths(const std::filesystem::path& program_folder);

// Loads the first of `paths` that exists and gives its entry point; else why there is none.
std::expected<WindowEntry, std::string> load_window_module(std::span<const std::filesystem::path> paths);

}  // namespace movra::app
