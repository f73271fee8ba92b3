#include "studio/state/path_text.hpp"

#include <fmt/format.h>

#include "os/file.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace movra::studio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_ADDRESS = "file://";

}  // namespace

std::string relative_path_text(const fs::path& base, const fs::path& path) {
    fs::path folder = base.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "/data/registry/" names registry too
    // Worked example: for base "/data/registry", holder is "/data", so
    // "/data/registry/tables/a.json" becomes "registry/tables/a.json".
    const fs::path holder = folder.parent_path();
    // A base such as "registry" has no parent, so there is no folder to measure from.
    if (holder.empty()) return os::display_path(path);
    const fs::path relative = path.lexically_normal().lexically_relative(holder);
    // A path outside the holder starts with "..": for example, "/other/x" against "/data" gives
    // "../other/x". Such a path, like an empty result, is shown whole.
    if (relative.empty() || *relative.begin() == "..") return os::display_path(path);
    return os::display_path(relative);
}

std::string path_to_open(const fs::path& path) {
    std::string shown = os::display_path(path);
    // A plain text beginning "file:" would be taken for an address by path_opened, so it is turned
    // into one here as well.
    if (text::valid_utf8(shown) && !shown.starts_with("file:")) return shown;
    std::error_code failed;
    const fs::path absolute = fs::absolute(path, failed);
    const std::string bytes = failed ? shown : os::display_path(absolute);
    std::string address(FILE_ADDRESS);
    for (std::size_t i = 0; i < bytes.size();) {
        // A byte that starts a valid UTF-8 sequence is copied along with the rest of that
        // sequence. Any other byte, and every "%", becomes "%XX": byte 0xFF gives "%FF" and "%"
        // gives "%25", so path_opened can read each one back.
        if (const std::size_t length = text::utf8_length_at(bytes, i); length > 0 && bytes[i] != '%') {
            address.append(bytes, i, length);
            i += length;
        } else {
            address += fmt::format("%{:02X}", static_cast<unsigned char>(bytes[i++]));
        }
    }
    return address;
}

std::optional<fs::path> path_opened(std::string_view text) {
    // No path holds a NUL: the system would read the path as ending there, another file.
    if (!text.starts_with(FILE_ADDRESS)) {
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        return fs::path(text);
    }
    text.remove_prefix(FILE_ADDRESS.size());
    if (!text.starts_with('/')) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        // A "%" needs two more characters after it. Worked example: in "%4", i is 0 and 0+2 >= 2,
        // so the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const auto high = text::hex_digit_value(text[i + 1]);
        const auto low = text::hex_digit_value(text[i + 2]);
        // "%00" would decode to a NUL, so it is refused for the same reason given above.
        if (!high || !low || (*high == 0 && *low == 0)) return std::nullopt;
        // Worked example: "%FF" gives 15*16+15, which is byte 255.
        bytes += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    return fs::path(std::move(bytes));
}

}  // namespace movra::studio
