#pragma once
// Files and the text of a failed system call.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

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

// The entries of a folder, in the order the system gives them. A folder that cannot be listed, or
// a listing that breaks off, gives "{folder}: {system error}": a partial listing would pass for a
// whole one.
std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir);

std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// The whole file as text: the system's message when it cannot be read, "stream did not contain
// valid UTF-8" when its bytes are no UTF-8.
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);
// Writes the whole file (created or truncated).
std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace movra::text
