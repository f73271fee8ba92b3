#pragma once
// The small texts of captures: bytes as hex, wall-clock UTC times, file-name stems.

#include <string>
#include <string_view>

#include "text/hex.hpp"
#include "text/time.hpp"

namespace movra::capture {

using text::Bytes;
using text::hex_decode;
using text::hex_encode;
// "YYYY-MM-DDTHH:MM:SSZ" for headers; "YYYYMMDD-HHMMSS" for file names.
using text::utc_now_stamp;
using text::utc_now_text;

// A file-name stem of lower-case ASCII letters, digits and "-": the name trimmed of white space,
// every other character one "-"; "device" when nothing is left.
std::string device_slug(std::string_view name);

}  // namespace movra::capture
