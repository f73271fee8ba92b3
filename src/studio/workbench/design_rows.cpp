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

// The stream of a packet line and its bytes decoded into `bytes`, as packet_source reads it, with
// the one buffer reused for every line: no copy of a line that is not wanted.
const std::string* stream_bytes(const capture::Line& line, text::Bytes& bytes) {
    const auto* packet = std::get_if<capture::Packet>(&line);
    if (!packet) return nullptr;
    const std::optional<std::string>* hex = nullptr;
    const std::string* stream = nullptr;
    static const std::string adv(ADV_STREAM);
    switch (packet->kind) {
        case capture::PacketKind::Adv:
            hex = &packet->mfr;
            stream = &adv;
            break;
        case capture::PacketKind::Notify:
            if (!packet->chr) return nullptr;
            hex = &packet->data;
            stream = &*packet->chr;
            break;
        case capture::PacketKind::Read:
        case capture::PacketKind::Write:
            return nullptr;
    }
    if (!*hex || !text::hex_decode_into(**hex, bytes)) return nullptr;
    return stream;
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
    if (!input.stream) return input;
    const std::string& stream = *input.stream;
    const std::size_t cut = frame_cut(source.lines, stream);
    text::Bytes bytes;
    for (const capture::Line& line : source.lines) {
        const std::string* of = stream_bytes(line, bytes);
        if (!of || *of != stream) continue;
        if (input.done++ < since || bytes.size() < cut || input.mappings.empty()) continue;
        input.frames.push_back({std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end()),
                                std::get<capture::Packet>(line).t});
    }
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
    for (const SourceFrame& frame : input.frames) {
        if (!when.lets_through(frame.payload)) continue;
        json::Object values;
        for (const Compiled& m : mappings) {
            if (!m.value || !m.when.lets_through(frame.payload)) continue;
            if (auto v = m.value->eval(frame.payload, core::EMPTY_CONTEXT)) values.set(*m.field, *v);
        }
        if (values.empty()) continue;
        json::Array row;
        row.reserve(2);
        row.emplace_back(frame.t);
        row.emplace_back(std::move(values));
        rows.emplace_back(std::move(row));
    }
    return json::object({
        {"done", input.done},
        {"keys", std::move(keys)},
        {"rows", std::move(rows)},
        {"stream", input.stream ? json::Value(*input.stream) : json::Value(nullptr)},
    });
}

std::expected<json::Value, std::string> design_rows(Studio& studio, std::uint64_t since) {
    // Only the design and the stream's new frames are taken under the lock; the expressions are
    // evaluated after it is released, so a long source never holds up the radio task and the ticks.
    auto input = studio.act([&](Session& session, Outbox&) -> std::optional<RowsInput> {
        if (!session.source) return std::nullopt;
        return rows_input(*session.source, since);
    });
    if (!input) return std::unexpected(std::string(NO_SOURCE));
    return rows_json(*input);
}

}  // namespace movra::studio
