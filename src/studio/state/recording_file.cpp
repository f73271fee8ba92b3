#include "studio/state/recording_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace movra::studio {

namespace {

int open_new(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

}  // namespace

RecordingFile::RecordingFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

RecordingFile::RecordingFile(RecordingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RecordingFile& RecordingFile::operator=(RecordingFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

RecordingFile::~RecordingFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<RecordingFile, text::IoError> RecordingFile::create(const std::filesystem::path& path) {
    const int fd = open_new(path);
    if (fd < 0) return std::unexpected(text::IoError{errno});
    return RecordingFile(fd, path);
}

std::expected<RecordingFile, text::IoError> RecordingFile::create_unique(const std::filesystem::path& folder,
                                                                         std::string_view stem,
                                                                         std::string_view suffix) {
    // Bounded, so a folder that refuses every name (or is full of them) cannot loop forever.
    constexpr int MAX_TRIES = 100000;
    for (int n = 1; n <= MAX_TRIES; ++n) {
        std::string name(stem);
        // Appended rather than joined with +, which trips GCC 12's -O3 -Wrestrict false positive.
        if (n > 1) name.append("-").append(std::to_string(n));
        name += suffix;
        std::filesystem::path path = folder / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return RecordingFile(fd, std::move(path));
        if (errno != EEXIST) return std::unexpected(text::IoError{errno});
    }
    return std::unexpected(text::IoError{EEXIST});
}

std::expected<RecordingFile, text::IoError> RecordingFile::replace(const std::filesystem::path& path,
                                                                   std::span<const capture::Line> lines) {
    std::filesystem::path fresh = path;
    fresh.replace_filename(std::string(".").append(path.filename().string()).append(".new"));
    const int fd = open_new(fresh);
    if (fd < 0) return std::unexpected(text::IoError{errno});
    RecordingFile file(fd, fresh);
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
    if (fd_ < 0) return std::unexpected(text::IoError{EBADF});
    return capture::line_write_json(fd_, line);
}

}  // namespace movra::studio
