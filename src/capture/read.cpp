#include "capture/read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "capture/line_scan.hpp"
#include "json/decode.hpp"
#include "json/parser.hpp"
#include "os/fd.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace movra::capture {

namespace {

using json::field;
using json::Presence;
using json::Read;
using json::record_reader;

constexpr std::string_view VARIANTS[] = {"header", "packet", "note", "confirm"};

Read<DeviceInfo> device_reader() {
    return record_reader(json::Record<DeviceInfo>{"struct DeviceInfo",
                                                  {
                                                      field("name", &DeviceInfo::name),
                                                      field("company_id", &DeviceInfo::company_id),
                                                      field("services", &DeviceInfo::services, Presence::Optional),
                                                  }});
}

Read<std::vector<GattService>> gatt_reader() {
    auto characteristic = record_reader(json::Record<GattCharacteristic>{
        "struct GattCharacteristic",
        {field("uuid", &GattCharacteristic::uuid), field("properties", &GattCharacteristic::properties)}});
    return json::list(record_reader(json::Record<GattService>{
        "struct GattService",
        {field("uuid", &GattService::uuid),
         field("characteristics", &GattService::characteristics, json::list(characteristic))}}));
}

// The readers of the four variants' members, in declaration order.
struct Variants {
    Read<Header> header = record_reader(json::Record<Header>{
        "struct variant Line::Header",
        {
            field("format", &Header::format),
            field("version", &Header::version),
            field("tool", &Header::tool),
            field("host", &Header::host),
            field("started", &Header::started),
            field("device", &Header::device, device_reader()),
            field("gatt", &Header::gatt, gatt_reader(), Presence::Optional),
        }});
    Read<Packet> packet = record_reader(json::Record<Packet>{
        "struct variant Line::Packet",
        {
            field("t", &Packet::t),
            field("kind", &Packet::kind,
                  json::enumeration<PacketKind>({{"adv", PacketKind::Adv},
                                                 {"notify", PacketKind::Notify},
                                                 {"read", PacketKind::Read},
                                                 {"write", PacketKind::Write}})),
            field("name", &Packet::name),
            field("rssi", &Packet::rssi),
            field("mfr", &Packet::mfr),
            field("service_data", &Packet::service_data, Presence::Optional),
            field("chr", &Packet::chr),
            field("data", &Packet::data),
        }});
    Read<Note> note = record_reader(json::Record<Note>{"struct variant Line::Note",
                                                       {
                                                           field("t", &Note::t),
                                                           field("text", &Note::text),
                                                           field("values", &Note::values, Presence::Optional),
                                                       }});
    Read<Confirm> confirm = record_reader(json::Record<Confirm>{"struct variant Line::Confirm",
                                                                {
                                                                    field("t", &Confirm::t),
                                                                    field("source_id", &Confirm::source_id),
                                                                    field("field", &Confirm::field),
                                                                    field("shown", &Confirm::shown),
                                                                    field("console", &Confirm::console),
                                                                    field("ok", &Confirm::ok),
                                                                }});
};

const Variants& variants() {
    static const Variants v;
    return v;
}

template <typename T>
std::expected<Line, json::Error> read_variant(const Read<T>& read, const json::Value& members) {
    T out{};
    if (auto r = read(json::Decoder{}, members, out); !r) return std::unexpected(r.error());
    return Line(std::move(out));
}

// The members that make a note withdraw or restore another (withdrawals.hpp), and the time a
// marked note was typed. They are read by name only: a note written as an array keeps its three
// members, as before they existed.
json::Status read_note_marks(const json::Value& members, Note& note) {
    if (!members.is_object()) return {};
    const json::Decoder decoder;
    for (auto [name, member] : {std::pair{"withdraws", &Note::withdraws}, std::pair{"restores", &Note::restores},
                                std::pair{"typed", &Note::typed}}) {
        const json::Value* value = members.as_object().find(name);
        if (!value) continue;
        std::uint64_t t = 0;
        if (auto r = json::Decode<std::uint64_t>::read(decoder, *value, t); !r) return r;
        (note.*member) = t;
    }
    return {};
}

// Whether any kind of line has a member of this name.
bool is_member_name(std::string_view key) {
    static constexpr std::string_view NAMES[] = {
        "chr",   "console",   "data",    "device", "field", "format", "gatt",   "host",
        "kind",  "mfr",       "name",    "ok",     "restores", "rssi",  "service_data",     "shown",
        "source_id", "started", "t",     "text",   "tool",  "typed",  "values", "version", "withdraws",
    };
    return std::ranges::find(NAMES, key) != std::end(NAMES);
}

// The tag's value: one of the four names, refused where the reader stands just past it.
std::expected<std::size_t, json::Error> read_tag(json::Parser& p) {
    auto word = p.string("variant identifier");
    if (!word) return std::unexpected(word.error());
    for (std::size_t i = 0; i < std::size(VARIANTS); ++i)
        if (*word == VARIANTS[i]) return i;
    return std::unexpected(p.locate(json::Error::data(json::message::unknown_variant(*word, VARIANTS))));
}

}  // namespace

std::expected<Line, json::Error> parse_line_full(std::string_view text) {
    json::Parser p(text);
    std::optional<std::size_t> tag;
    json::Value rest;
    auto next = p.peek();
    if (next == '{') {
        if (auto r = p.begin_object(); !r) return std::unexpected(r.error());
        json::Object members(json::Object::Order::Insertion);
        for (;;) {
            auto key = p.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            if (**key == "type") {
                if (tag) {
                    p.peek();
                    return std::unexpected(p.locate(json::Error::data(json::message::duplicate_field("type"))));
                }
                if (auto r = p.colon(); !r) return std::unexpected(r.error());
                auto t = read_tag(p);
                if (!t) return std::unexpected(t.error());
                tag = *t;
                continue;
            }
            std::size_t key_end = p.key_end();
            if (auto r = p.colon(); !r) return std::unexpected(r.error());
            // A member no line has is passed over by every record reader: check it, keep nothing.
            if (!is_member_name(**key)) {
                if (auto r = p.skip(); !r) return std::unexpected(r.error());
                continue;
            }
            auto value = p.value();
            if (!value) return std::unexpected(value.error());
            members.push(json::Member{std::move(**key), std::move(*value), key_end});
        }
        if (auto r = p.end_object(); !r) return std::unexpected(r.error());
        rest = json::Value(std::move(members));
    } else if (next == '[') {
        if (auto r = p.begin_array(); !r) return std::unexpected(r.error());
        json::Array elements;
        for (;;) {
            auto more = p.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (!tag) {
                auto t = read_tag(p);
                if (!t) return std::unexpected(t.error());
                tag = *t;
                continue;
            }
            auto value = p.value();
            if (!value) return std::unexpected(value.error());
            elements.push_back(std::move(*value));
        }
        if (auto r = p.end_array(); !r) return std::unexpected(r.error());
        rest = json::Value(std::move(elements));
    } else {
        return std::unexpected(p.invalid_type("internally tagged enum Line"));
    }
    if (!tag) return std::unexpected(p.locate(json::Error::data(json::message::missing_field("type"))));

    const Variants& v = variants();
    std::expected<Line, json::Error> line;
    switch (*tag) {
        case 0: line = read_variant(v.header, rest); break;
        case 1: line = read_variant(v.packet, rest); break;
        case 2:
            line = read_variant(v.note, rest);
            if (line) {
                if (auto r = read_note_marks(rest, std::get<Note>(*line)); !r) return std::unexpected(r.error());
            }
            break;
        default: line = read_variant(v.confirm, rest); break;
    }
    if (!line) return line;
    if (auto r = p.finish(); !r) return std::unexpected(r.error());
    return line;
}

std::string line_too_long(std::size_t number, std::size_t limit) {
    return fmt::format("line {}: the line is longer than {} bytes", number, limit);
}

std::expected<Line, json::Error> parse_line(std::string_view text) {
    if (auto line = scan_line(text)) return std::move(*line);
    return parse_line_full(text);
}

namespace {

// Most lines are ASCII, which needs no closer look; a word at a time.
bool is_ascii(std::string_view s) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        any |= word;
    }
    if (i < s.size() && s.size() >= 8) {
        // The last word again, overlapping the words before it, instead of byte by byte.
        std::uint64_t word;
        std::memcpy(&word, s.data() + s.size() - 8, 8);
        any |= word;
        i = s.size();
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080u) == 0;
}

// What LineReader::next gives for a line longer than its limit, in place of an OS error code.
constexpr int LINE_TOO_LONG = -1;

// Lines of a file read through a 16 KiB buffer; each without its "\n" and one "\r" before it.
// A line that does not lie whole in the buffer is gathered in the caller's scratch text, up to the
// limit and no further.
class LineReader {
public:
    LineReader(os::Fd fd, std::size_t limit) : fd_(std::move(fd)), limit_(limit) {
        if (auto found = os::status(fd_.get()); found && found->size > 0) size_ = static_cast<std::size_t>(found->size);
        // A file of many megabytes in larger pieces: fewer calls into the kernel, each finding its
        // pages at once, for a buffer that is small beside the file.
        capacity_ = size_ >= LARGE_FILE ? LARGE_BUFFER : BUFFER;
        buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
    }

    // The file's size when it was opened (0 when unknown), and the bytes handed out so far: all
    // that was read less what still waits in the buffer (a line cut by the buffer's end is taken
    // whole before `next` returns).
    std::size_t size() const { return size_; }
    std::size_t consumed() const { return read_ - (end_ - at_); }

    // False at the end of the file; the OS error code when reading fails, LINE_TOO_LONG for a line
    // longer than the limit (a line's "\r" counted with it). `line` is a view of
    // the buffer when the line lies whole in it, else of `scratch`; either holds until the next
    // call.
    [[gnu::always_inline]] std::expected<bool, int> next(std::string& scratch, std::string_view& line) {
        // Nearly every line lies whole in the buffer: found inline, the rest goes the long way.
        const char* start = buffer_.get() + at_;
        if (const void* nl = std::memchr(start, '\n', end_ - at_)) {
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            at_ += len + 1;
            line = std::string_view(start, len);
            if (len != 0 && line.back() == '\r') line.remove_suffix(1);
            return true;
        }
        return next_across(scratch, line);
    }

    // What is left in the buffer, from the next line on; `skip` passes over the start of it.
    std::string_view rest() const { return {buffer_.get() + at_, end_ - at_}; }
    void skip(std::size_t n) { at_ += n; }
    // Whether the line last given had no line ending: the file's last, perhaps cut while written.
    bool cut() const { return cut_; }

private:
    // As next, for a line that is not whole in the buffer, or none left in it.
    [[gnu::noinline]] std::expected<bool, int> next_across(std::string& scratch, std::string_view& line) {
        scratch.clear();
        for (;;) {
            if (at_ == end_) {
                if (eof_) return ended(scratch, line);
                auto n = os::read_some(fd_.get(), buffer_.get(), capacity_);
                if (!n) return std::unexpected(n.error().code);
                at_ = 0;
                end_ = *n;
                read_ += end_;
                if (end_ == 0) {
                    eof_ = true;
                    return ended(scratch, line);
                }
            }
            const char* start = buffer_.get() + at_;
            const void* nl = std::memchr(start, '\n', end_ - at_);
            if (!nl) {
                // Never empty: what was read is not all taken yet.
                if (!gather(scratch, start, end_ - at_)) return std::unexpected(LINE_TOO_LONG);
                at_ = end_;
                continue;
            }
            std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
            if (scratch.empty()) {
                line = std::string_view(start, len);
            } else {
                if (!gather(scratch, start, len)) return std::unexpected(LINE_TOO_LONG);
                line = scratch;
            }
            at_ += len + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            return true;
        }
    }

    // Adds a piece of the line to `scratch`, unless the line would pass the limit (one byte more
    // for a "\r" before its line ending). The text grows as it would, but never past the limit.
    bool gather(std::string& scratch, const char* piece, std::size_t size) const {
        const std::size_t most = limit_ + 1;
        if (size > most - scratch.size()) return false;
        const std::size_t needed = scratch.size() + size;
        if (needed > scratch.capacity()) scratch.reserve(std::min(std::max(needed, 2 * scratch.capacity()), most));
        scratch.append(piece, size);
        return true;
    }

    // The last line, without a line ending: none when empty.
    bool ended(const std::string& scratch, std::string_view& line) {
        line = scratch;
        cut_ = !line.empty();
        return !line.empty();
    }

    os::Fd fd_;
    std::size_t limit_;
    std::size_t size_ = 0;
    std::size_t read_ = 0;
    static constexpr std::size_t BUFFER = 16 * 1024;
    static constexpr std::size_t LARGE_FILE = 8 * 1024 * 1024;
    static constexpr std::size_t LARGE_BUFFER = 128 * 1024;
    std::size_t capacity_ = BUFFER;
    std::unique_ptr<char[]> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool cut_ = false;
};

// The lines of a text held in memory, as LineReader gives a file's.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    std::size_t size() const { return text_.size(); }
    std::size_t consumed() const { return at_; }
    std::expected<bool, int> next(std::string&, std::string_view& line) {
        if (at_ >= text_.size()) {
            line = {};
            return false;
        }
        const std::size_t end = std::min(text_.find('\n', at_), text_.size());
        line = text_.substr(at_, end - at_);
        cut_ = end == text_.size();
        at_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    std::string_view rest() const { return text_.substr(std::min(at_, text_.size())); }
    void skip(std::size_t n) { at_ += n; }
    bool cut() const { return cut_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    bool cut_ = false;
};

// A line record is several times the size of its text, so regrowing the list is a large part of
// reading: once some lines are in, make room for as many as the file seems to hold (a little
// more, at most a million lines; a list still too short grows as usual).
template <class Reader>
void make_room(std::vector<Line>& lines, const Reader& reader) {
    constexpr std::size_t SAMPLE = 32;
    constexpr std::size_t MOST = std::size_t{1} << 20;
    if (lines.size() != SAMPLE || reader.size() <= reader.consumed()) return;
    std::size_t per_line = reader.consumed() / SAMPLE;
    std::size_t expected = reader.size() / per_line;
    lines.reserve(std::min(expected + expected / 8, MOST));
}

// Why a capture whose first line this is cannot be read; none when it is a header of this format
// and version.
std::optional<std::string> header_problem(const Line& first) {
    const Header* header = std::get_if<Header>(&first);
    if (!header) return "the first line is not a capture header";
    if (header->format != FORMAT || header->version != FORMAT_VERSION)
        return fmt::format("not a capture this tool reads ({} version {})", header->format, header->version);
    return std::nullopt;
}

// Whether a text is valid UTF-8 but for a character its end cuts short.
bool cut_in_character(std::string_view text) {
    std::size_t tail = 0;
    while (tail < 3 && tail < text.size() && (static_cast<unsigned char>(text[text.size() - 1 - tail]) & 0xC0) == 0x80)
        ++tail;
    if (tail == text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - tail]);
    const std::size_t needs = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
    if (tail >= needs) return false;
    return text::valid_utf8(text.substr(0, text.size() - 1 - tail));
}

// Every line is read and parsed whatever the header says, so that a file gives the same message
// whether its lines are kept or handed on: the first line that cannot be read, else the header's.
// Packet lines in the written form go to `take_packet`, when given, as views of the text.
// A last line cut while written is left out when `cut_left_out` is given, and it is told so; else
// it is refused as any line that does not read.
template <class Reader, class Take>
std::expected<void, std::string> read_lines(const std::filesystem::path& path, Reader& reader, const ReadRules& rules,
                                            Take&& take, const TakePacket* take_packet = nullptr,
                                            bool* cut_left_out = nullptr) {
    auto fail = [&](std::string_view message) {
        return std::unexpected(fmt::format("{}: {}", os::display_path(path), message));
    };
    auto too_long = [&](std::size_t number) { return fail(line_too_long(number, rules.line_limit)); };
    const auto leave_out_cut = [&] {
        if (!cut_left_out) return false;
        *cut_left_out = true;
        return true;
    };
    bool first = true;
    const bool packets = take_packet && *take_packet;
    std::optional<std::string> refused;
    std::string scratch;
    std::string_view text;
    // Written anew by each packet line, not made for each.
    PacketView packet;
    // Whether the lines are notifications, read with their ends found as they are scanned: set
    // by the last packet read, so that a capture of other packets is not tried line by line.
    bool notifies = true;
    for (std::size_t number = 1;; ++number) {
        if (packets && !first && notifies) {
            if (const std::size_t length = scan_notify_line(reader.rest(), packet); length && length <= rules.line_limit) {
                reader.skip(length);
                if (!refused) (*take_packet)(packet);
                continue;
            }
        }
        auto more = reader.next(scratch, text);
        if (!more) return more.error() == LINE_TOO_LONG ? too_long(number) : fail(os::os_error_text(more.error()));
        if (!*more) break;
        if (text.size() > rules.line_limit) return too_long(number);
        // The header is the first line, so a packet that comes first goes the long way to be refused.
        // A line scan_packet takes is valid UTF-8 (ASCII outside its strings, each string checked)
        // and not blank, so the two checks below could not refuse or pass it over.
        if (packets && !first) {
            if (scan_packet(text, packet)) {
                notifies = packet.kind == PacketKind::Notify;
                if (!refused) (*take_packet)(packet);
                continue;
            }
        }
        if (!is_ascii(text) && !text::valid_utf8(text)) {
            if (reader.cut() && !first && cut_in_character(text) && leave_out_cut()) break;
            return fail("stream did not contain valid UTF-8");
        }
        // Blank exactly when nothing is left after the white space at its start; a line that
        // opens an object (nearly every one) is not.
        if ((text.empty() || text.front() != '{') && text::trim_start(text).empty()) continue;
        // As parse_line, without moving the line once more on the way.
        std::optional<Line> line = scan_line(text);
        if (!line) {
            auto full = parse_line_full(text);
            // A last line with no line ending that does not read is the one a writer was writing
            // when it was killed (a write can stop between two pages): every line before it stands.
            if (!full && reader.cut() && !first && full.error().category == json::Error::Category::Eof && leave_out_cut())
                break;
            if (!full) return fail(fmt::format("line {}: {}", number, full.error().text()));
            line.emplace(std::move(*full));
        }
        if (first) {
            refused = header_problem(*line);
            first = false;
        }
        if (!refused) take(std::move(*line));
    }
    if (first) return fail("the first line is not a capture header");
    if (refused) return fail(*refused);
    return {};
}

template <class Reader>
std::expected<std::vector<Line>, std::string> read_all(const std::filesystem::path& path, Reader& reader,
                                                       const ReadRules& rules, bool* cut_left_out = nullptr) {
    std::vector<Line> lines;
    auto read = read_lines(
        path, reader, rules,
        [&](Line&& line) {
            lines.push_back(std::move(line));
            make_room(lines, reader);
        },
        nullptr, cut_left_out);
    if (!read) return std::unexpected(std::move(read.error()));
    return lines;
}

}  // namespace

namespace {

// Only a regular file, opened without following a link and without waiting on a FIFO.
std::expected<LineReader, std::string> open_lines(const std::filesystem::path& path, const ReadRules& rules) {
    auto file = os::File::open_regular(path);
    if (!file) return std::unexpected(os::path_error(path, file.error().code));
    return LineReader(std::move(*file).release(), rules.line_limit);
}

}  // namespace

std::expected<std::vector<Line>, std::string> read_capture(const std::filesystem::path& path, const ReadRules& rules) {
    auto reader = open_lines(path, rules);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return read_all(path, *reader, rules);
}

std::expected<std::vector<Line>, std::string> read_capture_text(std::string_view text, const std::filesystem::path& path,
                                                                const ReadRules& rules) {
    TextLines reader(text);
    return read_all(path, reader, rules);
}

std::expected<Recording, std::string> read_recording(const std::filesystem::path& path, const ReadRules& rules) {
    auto reader = open_lines(path, rules);
    if (!reader) return std::unexpected(std::move(reader.error()));
    Recording recording;
    auto lines = read_all(path, *reader, rules, &recording.cut_line_left_out);
    if (!lines) return std::unexpected(std::move(lines.error()));
    recording.lines = std::move(*lines);
    return recording;
}

std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take,
                                                const ReadRules& rules) {
    auto reader = open_lines(path, rules);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return read_lines(path, *reader, rules, take);
}

std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take, const ReadRules& rules) {
    TextLines reader(text);
    return read_lines(path, reader, rules, take);
}

std::expected<void, std::string> stream_capture(const std::filesystem::path& path, const TakeLine& take,
                                                const TakePacket& take_packet, const ReadRules& rules) {
    auto reader = open_lines(path, rules);
    if (!reader) return std::unexpected(std::move(reader.error()));
    return read_lines(path, *reader, rules, take, &take_packet);
}

std::expected<void, std::string> stream_capture_text(std::string_view text, const std::filesystem::path& path,
                                                     const TakeLine& take, const TakePacket& take_packet,
                                                     const ReadRules& rules) {
    TextLines reader(text);
    return read_lines(path, reader, rules, take, &take_packet);
}

}  // namespace movra::capture
