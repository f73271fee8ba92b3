/*
 * Answers every read from laid_, the in-memory texts keyed by full path, before falling back to
 * disk. A laid text shadows the disk even where no file exists there. lay keys texts by root_
 * joined with the relative path, and open matches laid files to a folder by comparing parent
 * paths. An OpenFolder keeps a pointer to its view, so the view must outlive it.
 */
#include "registry/folder_view.hpp"

#include <algorithm>
#include <system_error>

#include "capture/read.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/utf8.hpp"

namespace movra::registry {

void FolderView::lay(const std::filesystem::path& relative, std::string text) {
    // Laying the same path again replaces the earlier text.
    laid_.insert_or_assign(root_ / relative, std::move(text));
}

const std::string* FolderView::laid(const std::filesystem::path& path) const {
    // Matches only the identical path, compared element by element, with nothing resolved.
    auto it = laid_.find(path);
    return it == laid_.end() ? nullptr : &it->second;
}

std::expected<std::vector<std::filesystem::path>, std::string> FolderView::list(std::string_view relative) const {
    auto folder = open(relative);
    if (!folder) return std::unexpected(std::move(folder.error()));
    std::vector<std::filesystem::path> entries;
    entries.reserve(folder->names().size());
    for (const std::string& name : folder->names()) entries.push_back(folder->path_ / name);
    return entries;
}

std::expected<OpenFolder, std::string> FolderView::open(std::string_view relative) const {
    std::filesystem::path folder = root_ / relative;
    // Not through a link.
    auto open = os::Folder::open(folder, false);
    if (!open) return std::unexpected(os::path_error(folder, open.error().code));
    auto names = open->names();
    if (!names) return std::unexpected(os::path_error(folder, names.error().code));
    OpenFolder out(*this, std::move(folder), std::move(*open));
    out.names_ = std::move(*names);
    // A laid file is added when its parent equals this folder's path exactly: for example
    // "tables/x.yaml" shows up when opening "tables".
    for (const auto& [path, text] : laid_) {
        if (path.parent_path() != out.path_) continue;
        std::string name = path.filename().native();
        // A linear search, so a laid name the disk already lists appears once, in the disk's
        // position.
        if (std::find(out.names_.begin(), out.names_.end(), name) == out.names_.end()) out.names_.push_back(std::move(name));
    }
    return out;
}

std::expected<std::string_view, std::string> OpenFolder::read_utf8(std::string_view name, std::string& buffer) const {
    // When nothing is laid, the path join and lookup are skipped.
    if (!view_->laid_.empty()) {
        if (const std::string* text = view_->laid(path_ / name)) {
            // Laid texts are checked for UTF-8 on each read, not when laid.
            if (!text::valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
            return std::string_view(*text);
        }
    }
    auto failed = [](int code) { return std::unexpected(os::IoError{code}.text()); };
    // Opened relative to the already open folder rather than by the full path.
    auto file = folder_.open_regular(std::string(name));
    if (!file) return failed(file.error().code);
    auto found = os::status(file->get());
    if (!found) return failed(found.error().code);
    // The buffer serves file after file: room for this one as its size says, kept for the next.
    buffer.clear();
    buffer.reserve(static_cast<std::size_t>(std::max<std::int64_t>(found->size, 0)) + 1);
    if (auto read = os::read_onto(*file, buffer); !read) return failed(read.error().code);
    const std::string_view text(buffer);
    if (!text::valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    // The view points into `buffer`, so it is valid only until the buffer is reused for the next
    // file.
    return text;
}

std::expected<std::string, std::string> FolderView::read_utf8(const std::filesystem::path& path) const {
    if (const std::string* text = laid(path)) {
        if (!text::valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        // Returns a copy of the laid text.
        return *text;
    }
    return os::read_utf8_file(path);
}

std::expected<std::vector<capture::Line>, std::string> FolderView::read_capture(const std::filesystem::path& path) const {
    if (const std::string* text = laid(path)) return capture::read_capture_text(*text, path);
    return capture::read_capture(path);
}

std::size_t FolderView::size_of(const std::filesystem::path& path) const {
    if (const std::string* text = laid(path)) return text->size();
    auto found = os::status(path, true);
    // A failed status or anything other than a regular file gives 0.
    return found && found->kind == os::Status::Kind::File ? static_cast<std::size_t>(found->size) : 0;
}

std::expected<void, std::string> FolderView::stream_capture(const std::filesystem::path& path,
                                                            const std::function<void(capture::Line&&)>& take,
                                                            const capture::TakePacket& take_packet) const {
    // A laid text is streamed from memory under the same path, so messages name it just as they
    // would a file on disk.
    if (const std::string* text = laid(path)) return capture::stream_capture_text(*text, path, take, take_packet);
    return capture::stream_capture(path, take, take_packet);
}

}  // namespace movra::registry
