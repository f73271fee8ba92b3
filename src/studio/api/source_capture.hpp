#pragma once
// The open source's capture as the page shows it (bytes, notes, confirmations, the tester's reads
// and writes), and as a file to download.

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "http/message.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The page's byte view keeps only the newest packets.
inline constexpr std::size_t CAPTURE_PACKETS_KEPT = 20000;

// GET /api/capture: {"confirms", "header", "io", "notes", "packets", "session"}.
std::expected<json::Value, std::string> api_capture(Studio& studio);

// GET /api/capture/file: the capture's lines as a recording file's text, as an attachment.
http::Reply api_capture_file(Studio& studio);


}  // namespace movra::studio
