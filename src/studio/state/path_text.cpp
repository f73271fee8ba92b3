#include "studio/state/path_text.hpp"

#include "os/file.hpp"

namespace movra::studio {

namespace fs = std::filesystem;

std::string relative_path_text(const fs::path& base, const fs::path& path) {
    fs::path folder = base.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "/data/registry/" names registry too
    const fs::path holder = folder.parent_path();
    if (holder.empty()) return os::display_path(path);
    const fs::path relative = path.lexically_normal().lexically_relative(holder);
    if (relative.empty() || *relative.begin() == "..") return os::display_path(path);
    return os::display_path(relative);
}

}  // namespace movra::studio
