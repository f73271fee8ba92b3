#pragma once
// The open file a recording writes its capture lines into, one whole line at a time, held
// against every other writer (another program adding a line to it) for as long as it records.

#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "capture/line.hpp"
#include "os/file.hpp"
#include "os/file_lock.hpp"
#include "os/folder.hpp"

namespace movra::studio {

class RecordingFile {
public:
    // A recording into a file already open for writing at `path`, and held by `lock`.
    RecordingFile(os::File file, os::FileLock lock, std::filesystem::path path)
        : file_(std::move(file)), lock_(std::move(lock)), path_(std::move(path)) {}
    // Creates a file that did not exist: `stem` + `suffix` in the open `folder` (at `path`), or
    // when that name is taken `stem-2` + `suffix`, `stem-3` + `suffix`, ... A new file never
    // replaces an earlier one, and is never made through a link.
    static std::expected<RecordingFile, os::IoError> create_unique(const os::Folder& folder,
                                                                   const std::filesystem::path& path,
                                                                   std::string_view stem, std::string_view suffix);
    // Writes `lines` into a new file beside `path` and puts it in the place of `path` only when
    // every line was written, so a failure never costs the lines the old file already holds.
    static std::expected<RecordingFile, os::IoError> replace(const std::filesystem::path& path,
                                                               std::span<const capture::Line> lines);

    const std::filesystem::path& path() const { return path_; }
    // One line and its line feed; a failed write leaves no part of the line in the file.
    std::expected<void, os::IoError> write(const capture::Line& line);
    // ENOENT once the file was removed (alone or with its folder): lines written into it then reach
    // no file anyone can open.
    std::expected<void, os::IoError> linked() const;
    // Closes the file now; a failure says that lines written before may be lost.
    std::expected<void, os::IoError> close() { return file_.close(); }

private:
    os::File file_;
    os::FileLock lock_;
    std::filesystem::path path_;
};

}  // namespace movra::studio
