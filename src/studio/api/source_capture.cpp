#include "studio/api/source_capture.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "capture/helpers.hpp"
#include "capture/withdrawals.hpp"
#include "json/write.hpp"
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
    const bool usable = !name.empty() && text::valid_utf8(name) && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
    });
    if (!usable) name = capture::device_slug(source.name) + std::string(capture::FILE_SUFFIX);
    return name;
}

// Only the lines (shared) and what else the answer needs of the session are taken under the lock:
// the answer of a long capture is built after it is released, for the source as it was then.
template <typename T>
std::expected<std::pair<Shared, T>, std::string> share_lines(Studio& studio, T (*also)(Session&)) {
    return studio.act([also](Session& session, Outbox&) -> std::expected<std::pair<Shared, T>, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        return std::pair{session.source->lines.share(), also(session)};
    });
}

json::Value summary_of(Session& session) { return session.summary_json(); }
std::string attachment_name_of(Session& session) { return attachment_name(*session.source); }

std::string file_text(std::span<const capture::Line> lines) {
    std::string text;
    for (const capture::Line& line : lines) capture::line_to_json_vec(text, line);
    return text;
}

// The lists of the capture's answer.
enum List : std::size_t { NOTES, CONFIRMS, IO, PACKETS, LISTS };

// The list a line goes into, if any. A packet of a stream leaves its bytes in `bytes` and its
// stream in `stream`.
std::optional<List> list_of(const capture::Line& line, std::vector<std::uint8_t>& bytes,
                            std::string_view* stream = nullptr) {
    // A withdrawn note is listed, marked, to be restored; the lines that withdraw are not.
    if (const auto* note = std::get_if<capture::Note>(&line))
        return capture::is_note_mark(*note) ? std::nullopt : std::optional(NOTES);
    if (std::holds_alternative<capture::Confirm>(line)) return CONFIRMS;
    const auto* packet = std::get_if<capture::Packet>(&line);
    if (!packet) return std::nullopt;
    if (packet->kind == capture::PacketKind::Read || packet->kind == capture::PacketKind::Write)
        return packet->chr && packet->data ? std::optional(IO) : std::nullopt;
    const auto of = packet_stream(line, bytes);
    if (!of) return std::nullopt;
    if (stream) *stream = *of;
    return PACKETS;
}

// Where each list's newest lines begin (the first line whose entry is answered; before it, none
// is) and how many of its lines come before, left out: counted from the end, nothing made.
struct Newest {
    std::array<std::size_t, LISTS> from{};
    std::array<std::uint64_t, LISTS> left_out{};
};

Newest newest_of(std::span<const capture::Line> lines, const CaptureKept& kept) {
    const std::array<std::size_t, LISTS> most = {kept.notes, kept.confirms, kept.io, kept.packets};
    Newest out;
    std::array<std::uint64_t, LISTS> seen{};
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = lines.size(); at-- > 0;) {
        const auto list = list_of(lines[at], bytes);
        if (!list) continue;
        if (++seen[*list] <= most[*list]) out.from[*list] = at;
    }
    for (std::size_t list = 0; list < LISTS; ++list) {
        if (most[list] == 0) out.from[list] = lines.size();
        out.left_out[list] = seen[list] - std::min<std::uint64_t>(seen[list], most[list]);
    }
    return out;
}

}  // namespace

json::Object capture_lists(std::span<const capture::Line> lines, const CaptureKept& kept) {
    const Newest newest = newest_of(lines, kept);
    const std::size_t cut = frame_cut(lines, ADV_STREAM);
    json::Array confirms, io, packets;
    std::vector<const capture::Line*> note_lines;
    std::vector<const capture::Note*> notes;
    std::vector<std::uint8_t> bytes;
    std::string_view stream;
    for (std::size_t at = *std::ranges::min_element(newest.from); at < lines.size(); ++at) {
        const capture::Line& line = lines[at];
        const auto list = list_of(line, bytes, &stream);
        if (!list || at < newest.from[*list]) continue;
        switch (*list) {
            case NOTES:
                note_lines.push_back(&line);
                notes.push_back(&std::get<capture::Note>(line));
                break;
            case CONFIRMS: confirms.push_back(capture::line_to_value(line)); break;
            case IO: {
                const auto& packet = std::get<capture::Packet>(line);
                io.push_back(json::Array{packet.t, capture::packet_kind_text(packet.kind), *packet.chr, *packet.data});
                break;
            }
            case PACKETS: {
                std::span<const std::uint8_t> shown(bytes);
                if (stream == ADV_STREAM) shown = shown.subspan(std::min(cut, shown.size()));
                packets.push_back(json::Array{capture::time_of(line), std::string(stream), text::hex_encode(shown)});
                break;
            }
            case LISTS: break;
        }
    }
    const capture::Withdrawals withdrawals(lines, notes);
    json::Array note_values;
    note_values.reserve(note_lines.size());
    for (const capture::Line* line : note_lines) {
        json::Value value = capture::line_to_value(*line);
        if (withdrawals.withdrawn(std::get<capture::Note>(*line))) value.as_object().set("withdrawn", true);
        note_values.push_back(std::move(value));
    }
    json::Object out;
    out.set("confirms", std::move(confirms));
    out.set("header", lines.empty() ? json::Value(nullptr) : capture::line_to_value(lines.front()));
    out.set("io", std::move(io));
    out.set("left_out", json::object({{"confirms", newest.left_out[CONFIRMS]},
                                      {"io", newest.left_out[IO]},
                                      {"notes", newest.left_out[NOTES]},
                                      {"packets", newest.left_out[PACKETS]}}));
    out.set("notes", std::move(note_values));
    out.set("packets", std::move(packets));
    return out;
}

std::expected<json::Value, std::string> api_capture(Studio& studio) {
    auto taken = share_lines(studio, summary_of);
    if (!taken) return std::unexpected(taken.error());
    json::Object out = capture_lists(taken->first->lines());
    out.set("session", std::move(taken->second));
    return out;
}

http::Reply api_capture_file(Studio& studio) {
    auto taken = share_lines(studio, attachment_name_of);
    if (!taken) return http::reply_json(std::unexpected(taken.error()));
    return http::attachment(taken->second, "application/x-ndjson", file_text(taken->first->lines()));
}

// A text made of one version of the lines. The file's, as large as the lines, holds them alive
// (`lines`); the capture's, bounded whatever their length, only knows which they were.
struct CaptureAnswers::Held {
    Held(const Shared& l, bool keep, std::string t, std::size_t m)
        : version(*l), lines(keep ? l : nullptr), text(std::move(t)), memory(m) {}
    LinesVersion version;
    Shared lines;
    std::string text;
    std::size_t memory;  // what the answers that hold it keep alive: the lines' (lines_memory), else the text's
};

namespace {

std::size_t text_memory(const std::string& text) {
    // The text's own room beyond the string, when it is past the small ones kept inside.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}
std::size_t text_memory(const std::optional<std::string>& text) { return text ? text_memory(*text) : 0; }

// A map's node: its links and colour beside the pair.
template <typename Pair>
constexpr std::size_t NODE = 4 * sizeof(void*) + sizeof(Pair);

std::size_t line_memory(const capture::Line& line) {
    struct Of {
        std::size_t operator()(const capture::Packet& p) const {
            std::size_t bytes = text_memory(p.name) + text_memory(p.mfr) + text_memory(p.chr) + text_memory(p.data);
            for (const auto& [key, value] : p.service_data)
                bytes += NODE<std::pair<const std::string, std::string>> + text_memory(key) + text_memory(value);
            return bytes;
        }
        std::size_t operator()(const capture::Note& n) const {
            std::size_t bytes = text_memory(n.text);
            for (const auto& [key, value] : n.values)
                bytes += NODE<std::pair<const std::string, double>> + text_memory(key);
            return bytes;
        }
        std::size_t operator()(const capture::Confirm& c) const {
            return text_memory(c.source_id) + text_memory(c.field);
        }
        // One a capture: its texts counted roughly, by their size.
        std::size_t operator()(const capture::Header& h) const {
            return json::to_text(capture::line_to_value(capture::Line(h))).size();
        }
    };
    return sizeof(capture::Line) + std::visit(Of{}, line);
}

// What answers keep of a version of the lines: its memory, known by the address of its storage,
// which every share of the same storage has.
http::KeptAlive kept_lines(const Shared& lines, std::size_t bytes) {
    return {std::shared_ptr<const void>(lines, lines->data()), bytes};
}

// What an answer that holds the text keeps alive: the lines it holds, else the text alone.
http::KeptAlive kept_by(const std::shared_ptr<const CaptureAnswers::Held>& held) {
    if (held->lines) return kept_lines(held->lines, held->memory);
    return {std::shared_ptr<const void>(held, &held->text), held->memory};
}

// Whether a text holds the lines it was made of (the file's) or only knows them (the capture's).
enum class Holds { Lines, Text };

// The shared text for these lines: the one an answer in flight holds, else one made now. An answer
// asks the room for what it keeps alive: for the lines, before anything is made; for a text alone,
// bounded, once it is made. None (and nothing kept) without room.
std::shared_ptr<const std::string> shared_text(std::mutex& mutex, std::weak_ptr<const CaptureAnswers::Held>& cache,
                                               const Shared& lines, http::AnswerRoom* room,
                                               std::string (*make)(std::span<const capture::Line>), Holds holds) {
    // Made under the mutex: a second client asking meanwhile waits for this text rather than
    // making a copy of its own.
    std::lock_guard lock(mutex);
    auto held = cache.lock();
    if (!held || !held->version.of(*lines)) {
        if (holds == Holds::Lines) {
            const std::size_t memory = lines_memory(*lines);
            if (room && !room->keep({kept_lines(lines, memory)})) return nullptr;
            held = std::make_shared<const CaptureAnswers::Held>(lines, true, make(lines->lines()), memory);
        } else {
            std::string text = make(lines->lines());
            const std::size_t memory = text_memory(text);
            held = std::make_shared<const CaptureAnswers::Held>(lines, false, std::move(text), memory);
        }
        cache = held;
        if (holds == Holds::Lines) return std::shared_ptr<const std::string>(held, &held->text);
    }
    if (room && !room->keep({kept_by(held)})) return nullptr;
    return std::shared_ptr<const std::string>(held, &held->text);
}

// The capture's members but the session, as the one writer writes them, without the closing brace.
std::string capture_text(std::span<const capture::Line> lines) {
    std::string text = json::to_text(json::Value(capture_lists(lines)));
    text.pop_back();
    return text;
}

}  // namespace

std::size_t lines_memory(std::span<const capture::Line> lines) {
    std::size_t bytes = 0;
    for (const capture::Line& line : lines) bytes += line_memory(line);
    return bytes;
}

http::Reply CaptureAnswers::file(Studio& studio, http::AnswerRoom* room) {
    auto taken = share_lines(studio, attachment_name_of);
    if (!taken) return http::reply_json(std::unexpected(taken.error()));
    auto text = shared_text(mutex_, file_, taken->first, room, file_text, Holds::Lines);
    if (!text) return http::service_busy();
    http::Reply reply = http::attachment(taken->second, "application/x-ndjson", "");
    reply.after = {std::move(text)};
    return reply;
}

http::Reply CaptureAnswers::capture(Studio& studio, http::AnswerRoom* room) {
    auto taken = share_lines(studio, summary_of);
    if (!taken) return http::reply_json(std::unexpected(taken.error()));
    auto text = shared_text(mutex_, capture_, taken->first, room, capture_text, Holds::Text);
    if (!text) return http::service_busy();
    std::string tail = ",\"session\":";
    json::write(tail, taken->second);
    tail += '}';
    http::Reply reply = http::reply_json_text("");
    reply.after = {std::move(text), std::make_shared<const std::string>(std::move(tail))};
    return reply;
}

}  // namespace movra::studio
