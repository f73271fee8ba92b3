#pragma once
// Files and the text of a failed system call.

#include <expected>
#include <filesystem>
#include <string>

namespace movra::text {

// The system's message for an error code followed by " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

struct IoError {
    int code = 0;
    std::string text() const { return os_error_text(code); }
};

// A path as this platform shows it, with "/".
std::string display_path(const std::filesystem::path& path);

// "{path}: {os error text}".
std::string path_error(const std::filesystem::path& path, int code);

std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// Writes the whole file (created or truncated).
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace movra::text
