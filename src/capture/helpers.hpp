#pragma once
// File-name stems for captures.

#include <cstddef>
#include <string>
#include <string_view>

namespace movra::capture {

// At most this many bytes, so that a slug with a stamp and a suffix stays a name the system takes.
inline constexpr std::size_t MAX_SLUG_BYTES = 100;
// A file-name stem of lower-case ASCII letters, digits and "-": the name trimmed of white space,
// every other character one "-", cut after MAX_SLUG_BYTES characters; "device" when nothing is left.
std::string device_slug(std::string_view name);

}  // namespace movra::capture
