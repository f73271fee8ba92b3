#pragma once
// Reading capture files back: strict about the tag and the members every line needs and about
// the header, lenient about the rest (members in any order, unknown ones ignored, optional ones
// missing or null).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/line.hpp"
#include "json/error.hpp"

namespace movra::capture {

// One line (without its line ending). The object (or array) and its "type" tag are read with the
// reader's positions, in document order; the variant's members are read afterwards, without.
std::expected<Line, json::Error> parse_line(std::string_view text);
// The same through the general reader alone; parse_line takes common lines by a shorter way
// (scan_line) and gives them to this one when they are anything but plain.
std::expected<Line, json::Error> parse_line_full(std::string_view text);

// The lines of a capture file without its blank lines, the first a header of this format and
// version; or one message beginning with the path ("{path}: line 3: ...").
// Only a regular file is read: "{path} is not a regular file" for a link, a device or a FIFO.
std::expected<std::vector<Line>, std::string> read_capture(const std::filesystem::path& path);
// The same for a capture's text held in memory; `path` names it in the message.
std::expected<std::vector<Line>, std::string> read_capture_text(std::string_view text, const std::filesystem::path& path);


// Takes the lines of a capture one at a time, in file order.
using TakeLine = std::function<void(Line&&)>;
// Takes a packet line as views of the text being read, valid only during the call.
using TakePacket = std::function<void(const PacketView&)>;

// The lines of a capture file handed to `take` as they are read, so that no more than one line is
// held: the header first; after a first line that is not a header of this format and version,
// none. The result is read_capture's for the same file, known only once every line was read: a
// caller keeps what it made of the lines only when the result is a success.
std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take);
// The same for a capture's text held in memory.
std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take);

// The same, with every packet line after the header that is in the form this program writes
// (scan_packet) handed to `take_packet` as views of the text read, no line made of it; every other
// line goes to `take`. The lines are taken in file order, whichever of the two takes them.
std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take,
                                                const TakePacket& take_packet);
std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take, const TakePacket& take_packet);

}  // namespace movra::capture
