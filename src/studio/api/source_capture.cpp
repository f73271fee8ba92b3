#include "studio/api/source_capture.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "capture/helpers.hpp"
#include "capture/withdrawals.hpp"
#include "studio/state/streams.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace movra::studio {

namespace {

using Shared = std::shared_ptr<const SharedLines>;

// The file name an attachment of the source's lines goes by.
std::string attachment_name(const OpenSource& source) {
    std::string name;
    if (source.file) name = source.file->filename().native();
    // The file's own name only when it is text that cannot break the header; a slug always can't.
    const bool usable = !name.empty() && text::valid_utf8(name) &&
                        std::none_of(name.begin(), name.end(), [](char c) {
                            const auto byte = static_cast<unsigned char>(c);
                            return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
                        });
    if (!usable) name = capture::device_slug(source.name) + std::string(capture::FILE_SUFFIX);
    return name;
}

}  // namespace

std::expected<json::Value, std::string> api_capture(Studio& studio) {
    // Only the lines (shared) and the summary are taken under the lock: the answer of a long
    // capture is built after it is released, for the source as it was then.
    auto taken = studio.act([](Session& session, Outbox&) -> std::expected<std::pair<Shared, json::Value>, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        return std::pair{session.source->lines.share(), session.summary_json()};
    });
    if (!taken) return std::unexpected(taken.error());
    const std::span<const capture::Line> lines = taken->first->lines();
    const std::size_t cut = frame_cut(lines, ADV_STREAM);
    json::Array notes, confirms, io, packets;
    const capture::Withdrawals withdrawals(lines);
    for (const capture::Line& line : lines) {
        if (const auto* note = std::get_if<capture::Note>(&line)) {
            // A withdrawn note is listed, marked, to be restored; the lines that withdraw are not.
            if (capture::is_note_mark(*note)) continue;
            json::Value value = capture::line_to_value(line);
            if (withdrawals.withdrawn(*note)) value.as_object().set("withdrawn", true);
            notes.push_back(std::move(value));
            continue;
        }
        if (std::holds_alternative<capture::Confirm>(line)) {
            confirms.push_back(capture::line_to_value(line));
            continue;
        }
        if (const auto* packet = std::get_if<capture::Packet>(&line);
            packet && (packet->kind == capture::PacketKind::Read || packet->kind == capture::PacketKind::Write) &&
            packet->chr && packet->data) {
            io.push_back(json::Array{packet->t, capture::packet_kind_text(packet->kind), *packet->chr, *packet->data});
            continue;
        }
        auto packet = packet_source(line);
        if (!packet) continue;
        std::span<const std::uint8_t> bytes(packet->payload);
        if (packet->stream == ADV_STREAM) bytes = bytes.subspan(std::min(cut, bytes.size()));
        packets.push_back(json::Array{packet->t, packet->stream, text::hex_encode(bytes)});
    }
    if (packets.size() > CAPTURE_PACKETS_KEPT)
        packets.erase(packets.begin(), packets.end() - static_cast<std::ptrdiff_t>(CAPTURE_PACKETS_KEPT));
    json::Object out;
    out.set("confirms", std::move(confirms));
    out.set("header", lines.empty() ? json::Value(nullptr) : capture::line_to_value(lines.front()));
    out.set("io", std::move(io));
    out.set("notes", std::move(notes));
    out.set("packets", std::move(packets));
    out.set("session", std::move(taken->second));
    return out;
}

http::Reply api_capture_file(Studio& studio) {
    // The lines are shared under the lock and written out after it is released.
    auto taken = studio.act([](Session& session, Outbox&) -> std::expected<std::pair<std::string, Shared>, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        return std::pair{attachment_name(*session.source), session.source->lines.share()};
    });
    if (!taken) return http::reply_json(std::unexpected(taken.error()));
    std::string text;
    for (const capture::Line& line : *taken->second) capture::line_to_json_vec(text, line);
    return http::attachment(taken->first, "application/x-ndjson", std::move(text));
}

}  // namespace movra::studio
