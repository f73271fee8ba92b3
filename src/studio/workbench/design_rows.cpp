#include "studio/workbench/design_rows.hpp"

#include <algorithm>
#include <utility>

#include "core/program.hpp"
#include "json/write.hpp"
#include "registry/expr_parse.hpp"
#include "text/hex.hpp"

namespace movra::studio {

namespace {

// A text of nothing but blanks sets no condition.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A condition as compiled: none when there is no condition, an empty optional inside when it does
// not compile.
struct Condition {
    bool set = false;
    std::optional<core::Program> program;

    explicit Condition(const std::optional<std::string>& text) {
        if (!text || blank(*text)) return;
        set = true;
        if (auto compiled = registry::compile_expr(*text, {})) program.emplace(*compiled);
    }
    bool lets_through(std::span<const std::uint8_t> payload) const {
        return !set || (program && program->holds(payload));
    }
};

// Whether the line is a packet of `stream` whose bytes decode, as packet_source reads it; the
// bytes are decoded into the one buffer reused for every line, and only for the stream's packets.
bool packet_of(const capture::Line& line, std::string_view stream, text::Bytes& bytes) {
    const auto* packet = std::get_if<capture::Packet>(&line);
    if (!packet) return false;
    const std::optional<std::string>* hex = nullptr;
    switch (packet->kind) {
        case capture::PacketKind::Adv:
            if (stream != ADV_STREAM) return false;
            hex = &packet->mfr;
            break;
        case capture::PacketKind::Notify:
            if (!packet->chr || *packet->chr != stream) return false;
            hex = &packet->data;
            break;
        case capture::PacketKind::Read:
        case capture::PacketKind::Write:
            return false;
    }
    return *hex && text::hex_decode_into(**hex, bytes);
}

}  // namespace

RowsInput rows_input(const OpenSource& source, std::uint64_t since) {
    RowsInput input;
    if (source.design) {
        for (const Mapping& m : source.design->mappings) input.mappings.push_back({m.field, m.expr, m.only_when});
        input.only_when = source.design->only_when;
        // An empty stream names none, as the page reads it.
        if (source.design->stream && !source.design->stream->empty()) input.stream = source.design->stream;
    }
    if (!input.stream) {
        // The source's first stream as its summary lists it; the counts are kept up to date
        // cheaply, so no pass over every line is needed for it.
        source.summary_counts.update(source.lines);
        const auto& packets = source.summary_counts.packets();
        const auto first = std::min_element(packets.begin(), packets.end(), source_order);
        if (first != packets.end()) input.stream = first->first;
    }
    input.lines = source.lines.share();
    input.source = source.id;
    input.since = since;
    return input;
}

namespace {

// The most bytes a row takes in the text: its time, its brackets, and each mapping's field (every
// byte escaped at most six bytes long), colon, value and comma.
constexpr std::size_t ROW_BYTES = 32;
constexpr std::size_t CELL_BYTES = 32;
constexpr std::size_t ESCAPED_AT_MOST = 6;

}  // namespace

std::size_t rows_text_most_memory(std::size_t mappings, std::size_t field_bytes, std::size_t most_bytes) {
    const std::size_t row = ROW_BYTES + mappings * CELL_BYTES + ESCAPED_AT_MOST * field_bytes;
    // The keys' list and the stream beside the rows in the answer.
    const std::size_t around = ROW_BYTES + mappings * 4 + ESCAPED_AT_MOST * (field_bytes + 256);
    return 2 * (most_bytes + row + around);
}

std::string rows_text(const RowsInput& input) {
    // Each field once, in first-seen order for "keys"; in a row, fields in byte order (as the one
    // writer writes an object), each given by its last mapping that has a value.
    struct Compiled {
        std::optional<core::Program> value;
        Condition when;
    };
    struct Field {
        const std::string* name;
        std::vector<std::size_t> mappings;  // the last first
        std::string written;               // the key as the writer writes it, and its colon
    };
    std::vector<Compiled> mappings;
    std::vector<Field> fields;
    for (const RowsInput::Mapping& m : input.mappings) {
        auto value = registry::compile_expr(m.expr, {});
        mappings.push_back({value ? std::optional<core::Program>(*value) : std::nullopt, Condition(m.only_when)});
        auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return *f.name == m.field; });
        if (field == fields.end()) field = fields.insert(fields.end(), Field{&m.field, {}, {}});
        field->mappings.insert(field->mappings.begin(), mappings.size() - 1);
    }
    std::string keys = "[";
    for (const Field& f : fields) {
        if (keys.size() > 1) keys.push_back(',');
        json::write_string(keys, *f.name);
    }
    keys.push_back(']');
    std::vector<const Field*> in_rows;
    for (Field& f : fields) {
        json::write_string(f.written, *f.name);
        f.written.push_back(':');
        in_rows.push_back(&f);
    }
    std::sort(in_rows.begin(), in_rows.end(), [](const Field* a, const Field* b) { return *a->name < *b->name; });

    const Condition when(input.only_when);
    std::string rows;
    std::size_t row_count = 0;
    std::uint64_t done = 0;
    if (input.stream && input.lines) {
        const std::string& stream = *input.stream;
        const std::span<const capture::Line> lines = input.lines->lines();
        const std::size_t cut = frame_cut(lines, stream);
        // Each packet's bytes are decoded into the one buffer, only for the stream's packets.
        text::Bytes bytes;
        for (const capture::Line& line : lines) {
            if (!packet_of(line, stream, bytes)) continue;
            if (done++ < input.since || bytes.size() < cut || mappings.empty()) continue;
            const std::span<const std::uint8_t> payload = std::span<const std::uint8_t>(bytes).subspan(cut);
            if (!when.lets_through(payload)) continue;
            // Written in place; taken back when no mapping has a value on the frame.
            const std::size_t start = rows.size();
            if (row_count > 0) rows.push_back(',');
            rows.push_back('[');
            json::write_uint(rows, std::get<capture::Packet>(line).t);
            rows.append(",{");
            bool any = false;
            for (const Field* f : in_rows) {
                for (const std::size_t at : f->mappings) {
                    const Compiled& m = mappings[at];
                    if (!m.value || !m.when.lets_through(payload)) continue;
                    const std::optional<double> v = m.value->eval(payload, core::EMPTY_CONTEXT);
                    if (!v) continue;
                    if (any) rows.push_back(',');
                    rows += f->written;
                    json::write(rows, json::Value(*v));
                    any = true;
                    break;
                }
            }
            if (!any) {
                rows.resize(start);
                continue;
            }
            rows.append("}]");
            ++row_count;
            if (row_count >= input.most_rows || rows.size() >= input.most_bytes) break;
        }
    }
    std::string out = "{\"done\":";
    out.reserve(rows.size() + keys.size() + 64 + (input.stream ? input.stream->size() * ESCAPED_AT_MOST : 0));
    json::write_uint(out, done);
    out.append(",\"keys\":").append(keys).append(",\"rows\":[").append(rows).append("],\"stream\":");
    json::write(out, json::text_or_null(input.stream));
    out.push_back('}');
    return out;
}

std::expected<std::string, std::string> design_rows(Studio& studio, std::uint64_t since) {
    // Only the design and the lines (shared) are taken under the lock; the frames are decoded and
    // the expressions evaluated after it is released, so a long source never holds up the state,
    // the radio task and the ticks.
    auto input = studio.act([&](Session& session, Outbox&) -> std::optional<RowsInput> {
        if (!session.source) return std::nullopt;
        return rows_input(*session.source, since);
    });
    if (!input) return std::unexpected(std::string(NO_SOURCE));
    studio.holding_lines("design rows");
    std::string text = rows_text(*input);
    if (auto open = studio.still_open(input->source); !open) return std::unexpected(open.error());
    return text;
}

}  // namespace movra::studio
