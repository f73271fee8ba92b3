#include "os/module.hpp"

#include <dlfcn.h>

#include <system_error>

#include "os/file.hpp"

namespace movra::os {

namespace fs = std::filesystem;

std::expected<void*, std::string> load_module_entry(std::span<const fs::path> paths, const char* entry,
                                                    std::string_view what) {
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        // Never closed: what the module makes may live until the program ends.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return std::unexpected(dlerror());
        if (void* symbol = dlsym(module, entry)) return symbol;
        std::string message = display_path(path) + " has no " + entry;
        dlclose(module);
        return std::unexpected(message);
    }
    std::string message = "no ";
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    message.append(what).append(" at");
    for (const fs::path& path : paths) message.append(" ").append(display_path(path));
    return std::unexpected(message);
}

}  // namespace movra::os
