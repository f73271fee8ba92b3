#include "studio/workbench/design_rows.hpp"

#include <algorithm>
#include <utility>

#include "core/program.hpp"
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

json::Value rows_json(const RowsInput& input) {
    json::Array keys;
    struct Compiled {
        const std::string* field;
        std::optional<core::Program> value;
        Condition when;
    };
    std::vector<Compiled> mappings;
    for (const RowsInput::Mapping& m : input.mappings) {
        if (std::none_of(keys.begin(), keys.end(), [&](const json::Value& k) { return k.as_string() == m.field; }))
            keys.push_back(m.field);
        auto value = registry::compile_expr(m.expr, {});
        mappings.push_back({&m.field, value ? std::optional<core::Program>(*value) : std::nullopt, Condition(m.only_when)});
    }
    const Condition when(input.only_when);
    json::Array rows;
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
            json::Object values;
            for (const Compiled& m : mappings) {
                if (!m.value || !m.when.lets_through(payload)) continue;
                if (auto v = m.value->eval(payload, core::EMPTY_CONTEXT)) values.set(*m.field, *v);
            }
            if (values.empty()) continue;
            json::Array row;
            row.reserve(2);
            row.emplace_back(std::get<capture::Packet>(line).t);
            row.emplace_back(std::move(values));
            rows.emplace_back(std::move(row));
            if (rows.size() >= input.most_rows) break;
        }
    }
    return json::object({
        {"done", done},
        {"keys", std::move(keys)},
        {"rows", std::move(rows)},
        {"stream", json::text_or_null(input.stream)},
    });
}

std::expected<json::Value, std::string> design_rows(Studio& studio, std::uint64_t since) {
    // Only the design and the lines (shared) are taken under the lock; the frames are decoded and
    // the expressions evaluated after it is released, so a long source never holds up the state,
    // the radio task and the ticks.
    auto input = studio.act([&](Session& session, Outbox&) -> std::optional<RowsInput> {
        if (!session.source) return std::nullopt;
        return rows_input(*session.source, since);
    });
    if (!input) return std::unexpected(std::string(NO_SOURCE));
    studio.holding_lines("design rows");
    return studio.answer_for(input->source, rows_json(*input));
}

}  // namespace movra::studio
