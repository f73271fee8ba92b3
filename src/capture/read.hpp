#pragma once
// Reading capture files back: strict about the tag and the members every line needs and about
// the header, lenient about the rest (members in any order, unknown ones ignored, optional ones
// missing or null).

#include <cstddef>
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

// The longest line a capture may hold, without its line ending: a packet line is a few hundred
// bytes and a note one line a person typed. Reading refuses a longer line as soon as it passes the
// limit, so that it never holds more of one line than this.
inline constexpr std::size_t LINE_LIMIT = std::size_t{1} << 20;

struct ReadRules {
    std::size_t line_limit = LINE_LIMIT;
};
// "line 3: the line is longer than 1048576 bytes"
std::string line_too_long(std::size_t number, std::size_t limit);

// The lines of a capture file without its blank lines, the first a header of this format and
// version; or one message beginning with the path ("{path}: line 3: ..."). A line longer than the
// limit is refused ("line 3: the line is longer than 1048576 bytes"), and so is a last line with
// no line ending that does not read, like any other line.
// Only a regular file is read: "{path} is not a regular file" for a link, a device or a FIFO.
std::expected<std::vector<Line>, std::string> read_capture(const std::filesystem::path& path,
                                                           const ReadRules& rules = {});
// The same for a capture's text held in memory; `path` names it in the message.
std::expected<std::vector<Line>, std::string> read_capture_text(std::string_view text, const std::filesystem::path& path,
                                                                const ReadRules& rules = {});

// A recording of the captures folder as read_capture reads it, but for one line: a recorder killed
// inside a line's write leaves that line cut, with no line ending, and the lines before it stand.
// A last line with no line ending that does not read is left out, and the recording says so.
struct Recording {
    std::vector<Line> lines;
    bool cut_line_left_out = false;
};
std::expected<Recording, std::string> read_recording(const std::filesystem::path& path, const ReadRules& rules = {});


// Takes the lines of a capture one at a time, in file order.
using TakeLine = std::function<void(Line&&)>;
// Takes a packet line as views of the text being read, valid only during the call.
using TakePacket = std::function<void(const PacketView&)>;

// The lines of a capture file handed to `take` as they are read, so that no more than one line is
// held: the header first; after a first line that is not a header of this format and version,
// none. The result is read_capture's for the same file, known only once every line was read: a
// caller keeps what it made of the lines only when the result is a success.
std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take,
                                                const ReadRules& rules = {});
// The same for a capture's text held in memory.
std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take, const ReadRules& rules = {});

// The same, with every packet line after the header that is in the form this program writes
// (scan_packet) handed to `take_packet` as views of the text read, no line made of it; every other
// line goes to `take`. The lines are taken in file order, whichever of the two takes them.
std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take,
                                                const TakePacket& take_packet, const ReadRules& rules = {});
std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take, const TakePacket& take_packet,
                                                     const ReadRules& rules = {});

}  // namespace movra::capture
