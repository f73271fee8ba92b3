#pragma once
// Files as tests write them, at any path they name: helpers the program itself never needs (it
// creates files only exclusively, or replaces them whole through a temporary file).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "os/file.hpp"
#include "os/file_lock.hpp"

namespace movra::test {

// Writes the whole file (created or emptied), never through a link, and only a regular file
// (os::NOT_REGULAR_FILE otherwise).
std::expected<void, os::IoError> write_file(const std::filesystem::path& path, std::string_view bytes);
// Opens `path` for writing from its start, emptied or created: whatever the caller names, a device
// included (/dev/full, for writes that fail).
std::expected<os::File, os::IoError> open_truncated(const std::filesystem::path& path);

// A recording file at `path`, as open_truncated opens it (a device too), held as a recording's is.
template <typename Recording>
std::expected<Recording, os::IoError> recording_file_at(const std::filesystem::path& path) {
    auto file = open_truncated(path);
    if (!file) return std::unexpected(file.error());
    auto lock = os::FileLock::take(*file, std::chrono::milliseconds(0));
    if (!lock) return std::unexpected(lock.error());
    return Recording(std::move(*file), std::move(*lock), path);
}

}  // namespace movra::test
