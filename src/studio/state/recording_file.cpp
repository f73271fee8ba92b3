#include "studio/state/recording_file.hpp"

#include <cerrno>
#include <chrono>
#include <utility>

namespace movra::studio {

std::expected<RecordingFile, os::IoError> RecordingFile::create_unique(const os::Folder& folder,
                                                                       const std::filesystem::path& path,
                                                                       std::string_view stem, std::string_view suffix) {
    auto made = folder.create_first_free(os::dashed_names(std::string(stem), std::string(suffix)));
    if (!made) return std::unexpected(made.error());
    // A file made this moment: no other writer can hold it yet.
    auto lock = os::FileLock::take(made->first, std::chrono::milliseconds(0));
    if (!lock) {
        (void)folder.remove(made->second);
        return std::unexpected(lock.error());
    }
    return RecordingFile(std::move(made->first), std::move(*lock), path / made->second);
}

std::expected<RecordingFile, os::IoError> RecordingFile::replace(const std::filesystem::path& path,
                                                                   std::span<const capture::Line> lines) {
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    auto pending = os::PendingFile::create(folder, path.filename().native());
    if (!pending) return std::unexpected(pending.error());
    // Held before it takes the recording's name, as the file it replaces was.
    auto lock = os::FileLock::take(pending->file(), std::chrono::milliseconds(0));
    if (!lock) return std::unexpected(lock.error());
    for (const capture::Line& line : lines) {
        if (auto written = capture::line_write_json(pending->file().get(), line); !written)
            return std::unexpected(written.error());
    }
    // Once renamed, the new file is the one at `path` even when the folder's flush failed: the
    // lines that follow go to it, not to the old one no name leads to any more.
    if (auto placed = pending->replace(path); !placed && !pending->placed()) return std::unexpected(placed.error());
    return RecordingFile(std::move(pending->file()), std::move(*lock), path);
}

std::expected<void, os::IoError> RecordingFile::write(const capture::Line& line) {
    if (!file_.valid()) return std::unexpected(os::IoError{EBADF});
    return capture::line_write_json(file_.get(), line);
}

std::expected<void, os::IoError> RecordingFile::linked() const {
    auto found = file_.status();
    if (!found) return std::unexpected(found.error());
    if (found->links == 0) return std::unexpected(os::IoError{ENOENT});
    return {};
}

}  // namespace movra::studio
