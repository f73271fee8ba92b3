#include "app/window_module.hpp"

#include <dlfcn.h>

#include <system_error>

#include "text/file.hpp"

namespace movra::app {

namespace fs = std::filesystem;

bool display_may_exist(const Environment& env) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (auto value = env(name); value && !value->empty()) return true;
    }
    return false;
}

std::vector<fs::path> window_module_paths(const fs::path& program_folder) {
    std::vector<fs::path> paths{program_folder / window_module_file};
#ifdef MOVRA_WINDOW_MODULE_DIR
    paths.push_back((program_folder / MOVRA_WINDOW_MODULE_DIR / window_module_file).lexically_normal());
#endif
    return paths;
}

std::expected<WindowEntry, std::string> load_window_module(std::span<const fs::path> paths) {
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        // Loaded for the rest of the process: the window runs until the program ends.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return std::unexpected(dlerror());
        if (void* entry = dlsym(module, window_entry_name)) return reinterpret_cast<WindowEntry>(entry);
        std::string message = text::display_path(path) + " has no " + window_entry_name;
        dlclose(module);
        return std::unexpected(message);
    }
    std::string message = "no window module at";
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    for (const fs::path& path : paths) message.append(" ").append(text::display_path(path));
    return std::unexpected(message);
}

}  // namespace movra::app
