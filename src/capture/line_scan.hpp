#pragma once
// The common capture line read straight from its text, without building a JSON value first:
// a packet, note or confirmation as an object whose first member is "type", its other members in
// any order, unknown members with plain values (text, number, true, false, null) skipped.
//
// Anything out of the ordinary gives none: a header, the array form, null for a known member,
// \u escapes, a repeated member, an unknown member holding an object or array, a number the
// reader would not keep as given, any syntax or type error. The line is then read again by the
// full reader, which alone words the messages, so a line gives the same result either way.

#include <optional>
#include <string_view>

#include "capture/line.hpp"

namespace movra::capture {

std::optional<Line> scan_line(std::string_view text);

// A packet line in the form this program writes it (no white space, members in their declared
// order, no escape in a text it keeps), as views of `text`: what scan_line reads from the same
// line, without copying a byte. Any other line gives none, and is read by scan_line or the full
// reader as before.
std::optional<PacketView> scan_packet(std::string_view text);
// The same into `out`, each of its members written anew, so that one view serves every line of a
// capture; false for any other line (`out` then holds parts of it).
bool scan_packet(std::string_view text, PacketView& out);

// A notification line in the written form at the start of `text`, which runs on past that line
// (a read buffer): its length with its line end ("\n" or "\r\n"), its members in `out`, when the
// line and its end lie within `text`; 0 for anything else. A line it takes is one scan_packet
// takes, to the same members, so a reader that finds the next line end only when this gives 0
// reads every capture as before, without looking for the ends of most lines twice.
std::size_t scan_notify_line(std::string_view text, PacketView& out);

}  // namespace movra::capture
