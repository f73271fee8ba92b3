/*
 * Sorts capture lines into streams and pulls decoded payloads out of them. packet_stream decodes a
 * packet line's hex into a buffer the caller reuses and names its stream, and packet_source wraps
 * that into an owned StreamPacket. count_sources, default_stream and source_frames all read
 * packets through packet_source, with frame_cut setting how many leading bytes each "adv" frame
 * drops. downsample and hex_byte_at stand apart, thinning a series and reading one byte of hex
 * text.
 */
#include "studio/state/streams.hpp"

#include <algorithm>
#include <map>

#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace movra::studio {

std::optional<std::string_view> packet_stream(const capture::Line& line, std::vector<std::uint8_t>& bytes) {
    const auto* packet = std::get_if<capture::Packet>(&line);
    if (!packet) return std::nullopt;
    // Gives the stream only when the hex decodes, so a packet with bad hex counts as no packet at
    // all.
    const auto decoded = [&](std::string_view stream, const std::string& hex) -> std::optional<std::string_view> {
        if (!text::hex_decode_into(hex, bytes)) return std::nullopt;
        return stream;
    };
    switch (packet->kind) {
        case capture::PacketKind::Adv:
            if (!packet->mfr) return std::nullopt;
            return decoded(ADV_STREAM, *packet->mfr);
        case capture::PacketKind::Notify:
            if (!packet->chr || !packet->data) return std::nullopt;
            return decoded(*packet->chr, *packet->data);
        // Reads and writes belong to no stream; the return after the switch covers a kind value
        // outside the listed ones.
        case capture::PacketKind::Read:
        case capture::PacketKind::Write:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<StreamPacket> packet_source(const capture::Line& line) {
    std::vector<std::uint8_t> bytes;
    auto stream = packet_stream(line, bytes);
    if (!stream) return std::nullopt;
    return StreamPacket{std::string(*stream), capture::time_of(line), std::move(bytes)};
}

bool source_order(const std::pair<std::string, std::uint64_t>& a, const std::pair<std::string, std::uint64_t>& b) {
    const bool a_adv = a.first == ADV_STREAM;
    const bool b_adv = b.first == ADV_STREAM;
    // With both "adv" or neither, the larger count goes first; equal counts give false both ways.
    if (a_adv != b_adv) return a_adv;
    return a.second > b.second;
}

SourceCount count_sources(std::span<const capture::Line> lines) {
    std::map<std::string, std::uint64_t> counts;
    for (const capture::Line& line : lines)
        if (auto packet = packet_source(line)) ++counts[packet->stream];
    // The map yields names in byte order, which the stable sort keeps among equal counts: {"b":3,
    // "a":3, "adv":1} becomes adv, a, b.
    SourceCount out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(), source_order);
    return out;
}

std::expected<std::string, std::string> default_stream(std::span<const capture::Line> lines) {
    SourceCount counts = count_sources(lines);
    if (counts.empty()) return std::unexpected(std::string(NOTHING_RECORDED));
    return std::move(counts.front().first);
}

std::size_t frame_cut(std::span<const capture::Line> lines, std::string_view stream) {
    if (stream != ADV_STREAM || lines.empty()) return 0;
    const auto* header = std::get_if<capture::Header>(&lines.front());
    return header && header->device.company_id ? 2 : 0;
}

std::optional<SourceFrame> source_frames_next(std::span<const capture::Line> lines, std::string_view stream,
                                              std::size_t cut, std::size_t& position) {
    while (position < lines.size()) {
        auto packet = packet_source(lines[position++]);
        // Payloads shorter than the cut are skipped rather than trimmed; position has already
        // moved past them.
        if (!packet || packet->stream != stream || packet->payload.size() < cut) continue;
        packet->payload.erase(packet->payload.begin(), packet->payload.begin() + static_cast<std::ptrdiff_t>(cut));
        return SourceFrame{std::move(packet->payload), packet->t};
    }
    return std::nullopt;
}

std::vector<SourceFrame> source_frames(std::span<const capture::Line> lines, std::string_view stream) {
    const std::size_t cut = frame_cut(lines, stream);
    std::vector<SourceFrame> frames;
    std::size_t position = 0;
    while (auto frame = source_frames_next(lines, stream, cut, position)) frames.push_back(std::move(*frame));
    return frames;
}

std::vector<SeriesPoint> downsample(std::vector<SeriesPoint> points, std::size_t most) {
    const std::size_t n = points.size();
    if (most == 0 || n <= most) return points;
    // Ceiling division keeps the result within `most`: n=10, most=3 gives step 4 and picks indexes
    // 0, 4, 8.
    const std::size_t step = (n + most - 1) / most;
    std::vector<SeriesPoint> out;
    out.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) out.push_back(points[i]);
    return out;
}

std::optional<std::uint8_t> hex_byte_at(std::string_view text, std::size_t i) {
    // The index counts whole bytes, so a trailing odd digit is never read: "abc" has one byte, and
    // i=1 gives none.
    if (i >= text.size() / 2) return std::nullopt;
    const auto high = movra::text::hex_digit_value(text[2 * i]);
    const auto low = movra::text::hex_digit_value(text[2 * i + 1]);
    if (!high || !low) return std::nullopt;
    return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace movra::studio
