#include "app/seed.hpp"

namespace movra::app {

namespace fs = std::filesystem;

std::expected<void, std::error_code> copy_dir_missing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec);
    fs::directory_iterator it(from, ec);
    if (ec) return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(ec);
        const fs::directory_entry& entry = *it;
        fs::path target = to / entry.path().filename();
        std::error_code kind_ec;
        if (entry.symlink_status(kind_ec).type() == fs::file_type::directory) {
            if (auto copied = copy_dir_missing(entry.path(), target); !copied) return copied;
            continue;
        }
        std::error_code look_ec;
        if (fs::exists(fs::status(target, look_ec))) continue;
        fs::copy_file(entry.path(), target, fs::copy_options::none, ec);
        if (ec) return std::unexpected(ec);
    }
    if (ec) return std::unexpected(ec);
    return {};
}

}  // namespace movra::app
