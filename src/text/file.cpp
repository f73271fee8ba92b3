#include "text/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "text/fd.hpp"
#include "text/utf8.hpp"

namespace movra::text {

namespace {

// The GNU strerror_r returns its text (maybe a static one); the XSI form fills the buffer.
[[maybe_unused]] const char* error_text(char* result, const char*) { return result; }
[[maybe_unused]] const char* error_text(int, const char* buffer) { return buffer; }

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

std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(path_error(dir, ec.value()));
    std::vector<std::filesystem::path> entries;
    while (it != std::filesystem::directory_iterator()) {
        entries.push_back(it->path());
        it.increment(ec);
        if (ec) return std::unexpected(path_error(dir, ec.value()));
    }
    return entries;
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

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(IoError{errno});
    if (auto written = write_all(fd.get(), bytes); !written) return std::unexpected(written.error().error);
    if (fd.close() != 0) return std::unexpected(IoError{errno});
    return {};
}

}  // namespace movra::text
