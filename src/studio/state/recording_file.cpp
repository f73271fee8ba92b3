#include "studio/state/recording_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace movra::studio {

std::expected<RecordingFile, text::IoError> RecordingFile::create(const std::filesystem::path& path) {
    text::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(text::IoError{errno});
    return RecordingFile(text::File(std::move(fd)), path);
}

std::expected<RecordingFile, text::IoError> RecordingFile::create_unique(const std::filesystem::path& folder,
                                                                         std::string_view stem,
                                                                         std::string_view suffix) {
    auto made = text::create_first_free(folder, stem, suffix);
    if (!made) return std::unexpected(made.error());
    return RecordingFile(std::move(made->file), std::move(made->path));
}

std::expected<RecordingFile, text::IoError> RecordingFile::replace(const std::filesystem::path& path,
                                                                   std::span<const capture::Line> lines) {
    std::filesystem::path fresh = path;
    // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
    fresh.replace_filename(std::string(".").append(path.filename().string()).append(".new"));
    // A file or link left there by an earlier run goes; a link is removed, never written through.
    std::error_code ec;
    if (std::filesystem::symlink_status(fresh, ec).type() != std::filesystem::file_type::directory) ::unlink(fresh.c_str());
    auto made = text::File::create_new(fresh);
    if (!made) return std::unexpected(made.error());
    RecordingFile file(std::move(*made), fresh);
    for (const capture::Line& line : lines) {
        if (auto written = file.write(line); !written) {
            ::unlink(fresh.c_str());
            return std::unexpected(written.error());
        }
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(fresh.c_str());
        return std::unexpected(text::IoError{code});
    }
    file.path_ = path;
    return file;
}

std::expected<void, text::IoError> RecordingFile::write(const capture::Line& line) {
    if (!file_.valid()) return std::unexpected(text::IoError{EBADF});
    return capture::line_write_json(file_.get(), line);
}

std::expected<void, text::IoError> RecordingFile::linked() const {
    struct stat status {};
    if (::fstat(file_.get(), &status) != 0) return std::unexpected(text::IoError{errno});
    if (status.st_nlink == 0) return std::unexpected(text::IoError{ENOENT});
    return {};
}

}  // namespace movra::studio
