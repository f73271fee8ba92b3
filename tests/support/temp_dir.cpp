/*
 * Makes a uniquely named folder under the system temporary directory for a test's lifetime and
 * removes it on destruction. Before removing it, it gives the owner full permissions on every
 * folder so removal can descend. write puts files beneath it, making parent folders as needed.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <fstream>
#include <stdexcept>
#include <string>

namespace movra::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place in the buffer, so `pattern` then holds the path of the
    // folder it made.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have made a folder unreadable or unwritable; give the owner everything back first.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Unreadable entries are skipped. The first error stops the walk, but remove_all still runs.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinked folders are left alone, so permissions outside the root are never changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        if (ignored) break;
    }
    fs::remove_all(root_, ignored);
}

fs::path TempDir::write(const fs::path& relative, std::string_view text) const {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The stream state is checked after the write, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace movra::test
