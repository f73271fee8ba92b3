#include "text/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace movra::text {

namespace {

// The GNU strerror_r returns its text (maybe a static one); the XSI form fills the buffer.
[[maybe_unused]] const char* error_text(char* result, const char*) { return result; }
[[maybe_unused]] const char* error_text(int, const char* buffer) { return buffer; }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now so that a failed close (a lost write) is seen.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    std::string text = error_text(strerror_r(code, buffer, sizeof buffer), buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return fmt::format("{} (os error {})", text, code);
}

std::string display_path(const std::filesystem::path& path) { return path.generic_string(); }

std::string path_error(const std::filesystem::path& path, int code) {
    return fmt::format("{}: {}", display_path(path), os_error_text(code));
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(IoError{errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError{EISDIR});
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError{errno});
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(IoError{errno});
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError{errno});
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd.close() != 0) return std::unexpected(IoError{errno});
    return {};
}

}  // namespace movra::text
