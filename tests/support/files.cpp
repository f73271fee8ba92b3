/*
 * Opens files with raw open() for tests. write_file refuses links and anything but a regular file,
 * then writes and closes the whole content, while open_truncated accepts any path, devices
 * included, and returns the open file.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace movra::test {

std::expected<void, os::IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_NONBLOCK keeps open from blocking on a FIFO, which fstat then rejects. O_NOFOLLOW turns a
    // final symbolic link into ELOOP, reported as NOT_REGULAR_FILE.
    os::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(os::IoError{errno == ELOOP ? os::NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os::IoError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(os::IoError{os::NOT_REGULAR_FILE});
    os::File file(std::move(fd));
    if (auto written = file.write(bytes); !written) return written;
    return file.close();
}

std::expected<os::File, os::IoError> open_truncated(const std::filesystem::path& path) {
    os::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(os::IoError{errno});
    return os::File(std::move(fd));
}

}  // namespace movra::test
