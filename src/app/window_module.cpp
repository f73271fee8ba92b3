/*
 * Decides whether a display may exist, lists where a module file may be, and loads the window
 * module. module_paths gives the candidates in order, and load_window_module passes them to
 * os::load_module_entry and casts the symbol it finds to WindowEntry.
 */
#include "app/window_module.hpp"

#include "os/module.hpp"

namespace movra::app {

namespace fs = std::filesystem;

bool display_may_exist(const Environment& env) {
    // A variable that is set but empty counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = env(name); value && !value->empty()) return true;
    }
    return false;
}

std::vector<fs::path> module_paths(const fs::path& program_folder, const char* file) {
    std::vector<fs::path> paths{program_folder / file};
#ifdef MOVRA_MODULE_DIR
    // Built in only when MOVRA_MODULE_DIR is defined. lexically_normal folds any ".." of that
    // relative folder against the program folder.
    paths.push_back((program_folder / MOVRA_MODULE_DIR / file).lexically_normal());
#endif
    return paths;
}

std::vector<fs::path> window_module_paths(const fs::path& program_folder) {
    return module_paths(program_folder, window_module_file);
}

std::expected<WindowEntry, std::string> load_window_module(std::span<const fs::path> paths) {
    auto entry = os::load_module_entry(paths, window_entry_name, "window module");
    if (!entry) return std::unexpected(entry.error());
    return reinterpret_cast<WindowEntry>(*entry);
}

}  // namespace movra::app
