/*
 * Wraps the POSIX calls behind descriptors. The status lookups turn struct stat into Status, and
 * IoError turns codes into text, both the system's codes and this program's negative ones. Fd
 * closes what it owns, and the read and write helpers retry when interrupted. write_or_take_back
 * builds on write_all and, when a write stops partway, cuts the file back so that no fragment
 * stays at its end.
 */
#include "os/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace movra::os {

namespace {

// The GNU strerror_r returns its text (maybe a static one); the XSI form fills the buffer.
[[maybe_unused]] const char* error_text(char* result, const char*) { return result; }
// Overload resolution picks the form that matches strerror_r's return type: a char* (GNU) is used
// as is, while an int (XSI) means the buffer holds the text.
[[maybe_unused]] const char* error_text(int, const char* buffer) { return buffer; }

// Example: tv_sec 2 and tv_nsec 500 give 2000000500 nanoseconds.
std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Status status_of(const struct stat& st) {
    Status out;
    // Devices, FIFOs and sockets match none of these tests and keep Kind::Other.
    if (S_ISREG(st.st_mode))
        out.kind = Status::Kind::File;
    else if (S_ISDIR(st.st_mode))
        out.kind = Status::Kind::Folder;
    else if (S_ISLNK(st.st_mode))
        out.kind = Status::Kind::Link;
    out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    out.mode = st.st_mode;
    out.links = st.st_nlink;
    out.size = st.st_size;
    out.modified_ns = ns(st.st_mtim);
    out.changed_ns = ns(st.st_ctim);
    return out;
}

}  // namespace

std::expected<Status, IoError> status_at(int folder, const std::filesystem::path& name, bool follow_link) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(IoError{errno});
    return status_of(st);
}

std::expected<Status, IoError> status(const std::filesystem::path& path, bool follow_link) {
    return status_at(AT_FDCWD, path, follow_link);
}

std::expected<Status, IoError> status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError{errno});
    return status_of(st);
}

std::string os_error_text(int code) {
    char buffer[256] = {};
    std::string text = error_text(strerror_r(code, buffer, sizeof buffer), buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fmt::format("{} (os error {})", text, code);
}

std::string IoError::text() const {
    if (code == NOT_REGULAR_FILE) return "not a regular file";
    if (code == NOT_REGULAR_FOLDER) return "not a folder";
    if (code == MORE_THAN_ONE_NAME) return "linked under another name too";
    if (code == CHANGED_MEANWHILE) return "changed while it was being written to";
    return os_error_text(code);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        // The self check keeps a move into itself from closing the very descriptor it would then
        // hold.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// The descriptor is released first, so the destructor never closes this number again, whatever
// close returns.
int Fd::close() { return ::close(release()); }

std::expected<void, WriteError> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(WriteError{IoError{errno}, done});
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, WriteError> write_or_take_back(int fd, std::string_view bytes) {
    auto written = write_all(fd, bytes);
    // A success, or a failure before any byte went out, leaves nothing to take back.
    if (written || written.error().written == 0) return written;
    // Cut off only where the piece ends the file; anything else (a pipe, a file written in its
    // middle) is left alone.
    struct stat st {};
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // Only a regular file whose size equals the current offset ends with the piece just written.
    if (at < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != at) return written;
    // Example: offset 1000 after 40 bytes went out gives a cut at 960. If the cut fails, the
    // write's error is still returned and the piece stays in place.
    const off_t start = at - static_cast<off_t>(written.error().written);
    if (start < 0 || ::ftruncate(fd, start) != 0) return written;
    ::lseek(fd, start, SEEK_SET);
    return written;
}

std::expected<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A read of 0 is not retried; it is returned as the end of the file.
        if (errno != EINTR) return std::unexpected(IoError{errno});
    }
}

}  // namespace movra::os
