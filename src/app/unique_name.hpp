#pragma once
// A file name in a folder that no existing file has, so a download never replaces a file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/fd.hpp"

namespace movra::app {

// `name` with " (n)" before its extension: "a.txt" -> "a (2).txt". The extension is the last
// dot-part together with one short alphabetic dot-part before it ("x.capture.jsonl", "x.tar.gz"),
// so such double extensions stay whole; a leading dot starts no extension.
std::string numbered_name(std::string_view name, unsigned n);

// `folder` joined with `name`, or with the first numbered form from 2 up that names nothing there
// (a dangling link counts as taken); EEXIST when os::MOST_NAMES_TRIED names are all taken.
std::expected<std::filesystem::path, os::IoError> unique_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace movra::app
