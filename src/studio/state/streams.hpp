#pragma once
// A source's capture lines cut into streams: "adv" for the manufacturer data of advertisements,
// a characteristic's UUID text for its notifications. Plain functions over the lines; callers
// that pass the session's lines hold the studio lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/line.hpp"

namespace movra::studio {

inline constexpr std::string_view ADV_STREAM = "adv";
inline constexpr std::string_view NOTHING_RECORDED = "Nothing has been recorded yet.";

struct StreamPacket {
    std::string stream;
    std::uint64_t t = 0;
    std::vector<std::uint8_t> payload;
};

// One payload of a stream: for "adv" without the company id when the header names a company.
struct SourceFrame {
    std::vector<std::uint8_t> payload;
    std::uint64_t t = 0;
    friend bool operator==(const SourceFrame&, const SourceFrame&) = default;
};

using SourceCount = std::vector<std::pair<std::string, std::uint64_t>>;
using SeriesPoint = std::pair<std::uint64_t, double>;

// The stream, time and bytes of a packet line: advertisements with manufacturer data and
// notifications with both characteristic and data whose hex decodes; nothing for anything else.
std::optional<StreamPacket> packet_source(const capture::Line& line);

// As packet_source, its bytes decoded into `bytes` (whose room is reused), the stream a view of
// the line: for a reader of many lines that keeps none of them.
std::optional<std::string_view> packet_stream(const capture::Line& line, std::vector<std::uint8_t>& bytes);

// "adv" first; otherwise the larger count first. Strict: equal pairs are not ordered.
bool source_order(const std::pair<std::string, std::uint64_t>& a, const std::pair<std::string, std::uint64_t>& b);

// Packets per stream, sorted stably by source_order over the streams' byte order.
SourceCount count_sources(std::span<const capture::Line> lines);

// The first stream of count_sources, or "Nothing has been recorded yet.".
std::expected<std::string, std::string> default_stream(std::span<const capture::Line> lines);

// How many leading bytes an "adv" frame loses: 2 when the first line is a header naming a company.
std::size_t frame_cut(std::span<const capture::Line> lines, std::string_view stream);

// The next frame of `stream` at or after `position` (advanced past it), or none at the end.
std::optional<SourceFrame> source_frames_next(std::span<const capture::Line> lines, std::string_view stream,
                                              std::size_t cut, std::size_t& position);

// Every frame of the stream, in line order; payloads shorter than the cut are dropped.
std::vector<SourceFrame> source_frames(std::span<const capture::Line> lines, std::string_view stream);

// At most `most` points (never 0): every ceil(n / most)-th one from the first.
std::vector<SeriesPoint> downsample(std::vector<SeriesPoint> points, std::size_t most);

// The byte written by hex digits 2i and 2i+1 (either case), or none.
std::optional<std::uint8_t> hex_byte_at(std::string_view text, std::size_t i);

}  // namespace movra::studio
