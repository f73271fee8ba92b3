#pragma once
// How the studio's answers show a file's path: beside the folder it belongs to; and as a text
// that names the file exactly, whatever bytes its name holds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace movra::studio {

// `path` relative to the folder that holds `base` (so it begins with base's own name); the whole
// path when it lies elsewhere or when base has no containing folder.
std::string relative_path_text(const std::filesystem::path& base, const std::filesystem::path& path);

// The text that names `path` to the routes that open a file by its path: the path itself when it
// is UTF-8, else its file address, "file://" and the absolute path with each byte that is not UTF-8
// (and each "%") as "%XX". Answers are UTF-8 and show such a name with U+FFFD, which names no file;
// this text, UTF-8 too, still does. A UTF-8 path that begins "file:" is given as an address too.
std::string path_to_open(const std::filesystem::path& path);

// The path a text of path_to_open names: a file address's path, else the text itself; none for a
// file address that is not one ("file:///", each "%" followed by two hexadecimal digits) and for
// a path that would hold a NUL.
std::optional<std::filesystem::path> path_opened(std::string_view text);

}  // namespace movra::studio
