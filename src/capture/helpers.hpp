#pragma once
// File-name stems for captures.

#include <string>
#include <string_view>

namespace movra::capture {

// A file-name stem of lower-case ASCII letters, digits and "-": the name trimmed of white space,
// every other character one "-"; "device" when nothing is left.
std::string device_slug(std::string_view name);

}  // namespace movra::capture
