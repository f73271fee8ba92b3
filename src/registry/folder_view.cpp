#include "registry/folder_view.hpp"

#include <algorithm>
#include <system_error>

#include "capture/read.hpp"
#include "text/file.hpp"
#include "text/utf8.hpp"

namespace movra::registry {

void FolderView::lay(const std::filesystem::path& relative, std::string text) {
    laid_.insert_or_assign(root_ / relative, std::move(text));
}

const std::string* FolderView::laid(const std::filesystem::path& path) const {
    auto it = laid_.find(path);
    return it == laid_.end() ? nullptr : &it->second;
}

std::expected<std::vector<std::filesystem::path>, std::string> FolderView::list(std::string_view relative) const {
    const std::filesystem::path folder = root_ / relative;
    std::error_code ec;
    if (std::filesystem::symlink_status(folder, ec).type() == std::filesystem::file_type::symlink)
        return std::unexpected(text::path_error(folder, text::NOT_REGULAR_FOLDER));
    auto entries = text::list_folder(folder);
    if (!entries) return entries;
    for (const auto& [path, text] : laid_) {
        if (path.parent_path() == folder && std::find(entries->begin(), entries->end(), path) == entries->end())
            entries->push_back(path);
    }
    return entries;
}

std::expected<std::string, std::string> FolderView::read_utf8(const std::filesystem::path& path) const {
    if (const std::string* text = laid(path)) {
        if (!text::valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return *text;
    }
    return text::read_utf8_file(path);
}

std::expected<std::vector<capture::Line>, std::string> FolderView::read_capture(const std::filesystem::path& path) const {
    if (const std::string* text = laid(path)) return capture::read_capture_text(*text, path);
    return capture::read_capture(path);
}

}  // namespace movra::registry
