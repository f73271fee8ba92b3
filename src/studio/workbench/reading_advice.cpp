#include "studio/workbench/reading_advice.hpp"

#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "registry/expr_parse.hpp"
#include "studio/state/streams.hpp"
#include "studio/workbench/check_fields.hpp"
#include "studio/workbench/reading_doubts.hpp"
#include "studio/workbench/solve.hpp"

namespace movra::studio {

namespace {

// The stream of `lines` the table reads: advertisements, or the notifications of its characteristic.
std::optional<std::string> table_stream(const core::Table& table, std::span<const capture::Line> lines) {
    if (table.reader != core::Reader::Notify) return std::string(ADV_STREAM);
    if (!table.notify) return std::nullopt;
    const std::string wanted = core::normalize_uuid(table.notify->characteristic);
    for (const auto& [stream, count] : count_sources(lines))
        if (stream != ADV_STREAM && core::normalize_uuid(stream) == wanted) return stream;
    return std::nullopt;
}

// Whether the field reads every packet of the stream.
bool reads_every_packet(const core::Table& table, const core::FieldMap& field) {
    return !field.rate && !field.only_when && !table.only_when;
}

}  // namespace

ReadingAdvice reading_advice(const registry::Registry& compiled, std::span<const capture::Line> lines) {
    ReadingAdvice out;
    const core::Table& table = compiled.bundle.tables.front();
    const std::span<const core::FieldDef> fields = compiled.bundle.fields;

    // The keys the stream judges: registry fields read from every packet.
    std::map<std::string, FieldFacts> facts;
    for (const core::FieldMap& field : table.fields)
        if (reads_every_packet(table, field) && core::find_field(fields, field.key))
            facts.emplace(field.key, field_facts(&compiled, field.key));

    // The stream solved with the notes of those keys, for the readings it recommends and against
    // which the table's own are judged.
    std::vector<SourceFrame> frames;
    std::vector<SolveFrame> views;
    SolveReply solved;
    if (!facts.empty())
        if (const auto stream = table_stream(table, lines)) {
            frames = source_frames(lines, *stream);
            views.reserve(frames.size());
            for (const SourceFrame& frame : frames) views.push_back({frame.t, frame.payload});
            NotedValues notes = noted_values(lines);
            std::erase_if(notes, [&](const auto& entry) { return !facts.contains(entry.first); });
            solved = solve(*stream, views, notes, facts);
        }

    for (const core::FieldMap& field : table.fields) {
        std::optional<std::string> warned = reach_warning(field, table, fields);
        const bool reaches = !warned;
        if (warned) out.warnings.push_back(std::move(*warned));
        const auto fact = facts.find(field.key);
        if (fact == facts.end() || views.empty()) continue;
        const auto answer = solved.fields.find(field.key);
        const KeyAnswer none;
        const KeyAnswer& key = answer == solved.fields.end() ? none : answer->second;
        const std::optional<JudgedValue> judged = judge_value(field.value, views, key, fact->second);
        const bool doubted = judged && !judged->doubts.empty();
        if (doubted) {
            std::string words;
            for (const Doubt& d : judged->doubts) words += (words.empty() ? "" : "; ") + d.words;
            out.warnings.push_back(fmt::format("{} reads {}: {}", field.key, judged->expr, words));
        }
        if ((reaches && !doubted) || !key.recommended) continue;
        const auto recommended = registry::compile_expr(key.recommended->expr, {});
        if (recommended && *recommended == field.value) continue;
        out.fixes.push_back(
            {field.key, key.recommended->expr, fmt::format("Use {} instead", key.recommended->expr)});
    }
    return out;
}

json::Value fixes_json(const std::vector<FieldFix>& fixes) {
    json::Array out;
    for (const FieldFix& fix : fixes)
        out.push_back(json::object(
            {{"expr", fix.expr}, {"field", fix.field}, {"only_when", nullptr}, {"words", fix.words}}));
    return out;
}

}  // namespace movra::studio
