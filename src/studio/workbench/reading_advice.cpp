#include "studio/workbench/reading_advice.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <variant>

#include <fmt/format.h>

#include "core/program.hpp"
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

// "byte 6", "bytes 9 and 10".
std::string bytes_words(const std::set<std::uint64_t>& bytes) {
    std::string list;
    std::size_t k = 0;
    for (const std::uint64_t b : bytes) {
        list += fmt::format("{}{}", k == 0 ? "" : k + 1 == bytes.size() ? " and " : ", ", b);
        ++k;
    }
    return fmt::format("{} {}", bytes.size() == 1 ? "byte" : "bytes", list);
}

// "cadence reads byte 6 of every packet", "power reads bytes 9 and 10 of every packet".
std::string reads_every(const std::string& key, const core::Expr& value) {
    std::set<std::uint64_t> bytes;
    if (!bytes_read(value, bytes) || bytes.empty()) return fmt::format("{} is read from every packet", key);
    return fmt::format("{} reads {} of every packet", key, bytes_words(bytes));
}

bool same_condition(const std::string& text, const core::Expr& condition) {
    const auto compiled = registry::compile_expr(text, {});
    return compiled && *compiled == condition;
}

bool same_conditions(const std::optional<core::Expr>& a, const std::optional<core::Expr>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Two fields that read the same bytes of the same packets: the notes of one fitted the other's
// value by chance (a late note, a value that passed through both), and one of them is wrong.
// "cadence and speed read the same bytes 2 and 3 of the packets where u8[0] == 0xd2: one of them
// reads the other's value".
void shared_bytes(const core::Table& table, const std::map<std::string, FieldFacts>& facts, const StreamKinds& kinds,
                  std::vector<std::string>& warnings) {
    std::vector<std::pair<const core::FieldMap*, std::set<std::uint64_t>>> read;
    for (const core::FieldMap& field : table.fields) {
        std::set<std::uint64_t> bytes;
        if (facts.contains(field.key) && bytes_read(field.value, bytes) && !bytes.empty())
            read.emplace_back(&field, std::move(bytes));
    }
    for (std::size_t a = 0; a < read.size(); ++a)
        for (std::size_t b = a + 1; b < read.size(); ++b) {
            const core::FieldMap& x = *read[a].first;
            const core::FieldMap& y = *read[b].first;
            if (!same_conditions(x.only_when, y.only_when)) continue;
            std::set<std::uint64_t> both;
            std::ranges::set_intersection(read[a].second, read[b].second, std::inserter(both, both.end()));
            if (both.empty()) continue;
            std::string packets = "every packet";
            if (x.only_when) {
                packets = "the packets of their condition";
                for (const Kind& kind : kinds.kinds)
                    if (kind.when && same_condition(*kind.when, *x.only_when))
                        packets = fmt::format("the packets where {}", *kind.when);
            }
            warnings.push_back(fmt::format("{} and {} read the same {} of {}: one of them reads the other's value",
                                           x.key, y.key, bytes_words(both), packets));
        }
}

// The value on every frame, none where it has none.
std::vector<std::optional<double>> values_of(const core::Expr& value, std::span<const SolveFrame> frames) {
    const core::Program program(value);
    std::vector<std::optional<double>> out;
    out.reserve(frames.size());
    for (const SolveFrame& f : frames) out.push_back(program.eval(f.payload, core::EMPTY_CONTEXT));
    return out;
}

}  // namespace

ReadingAdvice reading_advice(const registry::Registry& compiled, std::span<const capture::Line> lines) {
    ReadingAdvice out;
    const core::Table& table = compiled.bundle.tables.front();
    const std::span<const core::FieldDef> fields = compiled.bundle.fields;

    // The keys the stream judges: registry fields read from the packets as they come, in a table
    // that reads every packet; a field's own condition is judged against the stream's kinds.
    std::map<std::string, FieldFacts> facts;
    if (!table.only_when)
        for (const core::FieldMap& field : table.fields)
            if (!field.rate && core::find_field(fields, field.key))
                facts.emplace(field.key, field_facts(&compiled, field.key));

    // The stream solved with the notes of those keys, for the readings it recommends and against
    // which the table's own are judged.
    std::vector<SourceFrame> frames;
    std::vector<SolveFrame> views;
    NotedValues notes;
    std::optional<std::string> stream;
    SolveReply solved;
    if (!facts.empty()) stream = table_stream(table, lines);
    if (stream) {
        frames = source_frames(lines, *stream);
        views.reserve(frames.size());
        for (const SourceFrame& frame : frames) views.push_back({frame.t, frame.payload});
        notes = noted_values(lines);
        std::erase_if(notes, [&](const auto& entry) { return !facts.contains(entry.first); });
        solved = solve(*stream, views, notes, facts);
    }
    const StreamKinds& kinds = solved.kinds;

    for (const core::FieldMap& field : table.fields) {
        std::optional<std::string> warned = reach_warning(field, table, fields);
        const bool reaches = !warned;
        if (warned) out.warnings.push_back(std::move(*warned));
        const auto fact = facts.find(field.key);
        if (fact == facts.end() || views.empty()) continue;
        const auto answer = solved.fields.find(field.key);
        const KeyAnswer none;
        const KeyAnswer& key = answer == solved.fields.end() ? none : answer->second;

        // The frames the field is judged on, and the answer solved on them.
        std::span<const SolveFrame> judged_on = views;
        const KeyAnswer* judged_by = &key;
        std::vector<SolveFrame> of_kind;
        if (field.only_when) {
            // Under its kind's condition it is judged within that kind; under another, on its reach only.
            if (!key.kind || !key.only_when || !same_condition(*key.only_when, *field.only_when)) continue;
            for (const SolveFrame& f : views)
                if (kinds.kind_of(f.payload) == key.kind) of_kind.push_back(f);
            judged_on = of_kind;
        } else if (kinds.selector) {
            if (jumps_between_kinds(kinds, views, values_of(field.value, views))) {
                // It reads another kind's bytes on some packets: the field's value is wrong there
                // whatever its doubts, and the fix is its kind's condition.
                std::string when;
                if (key.only_when) {
                    when = fmt::format("`only_when: {}`", *key.only_when);
                } else {
                    for (const Kind& k : kinds.kinds)
                        if (k.when) when += fmt::format("{}`only_when: {}`", when.empty() ? "" : " or ", *k.when);
                }
                out.warnings.push_back(
                    fmt::format("{}, but {}: add {}", reads_every(field.key, field.value), kinds_words(kinds), when));
                if (key.recommended && key.only_when) {
                    const auto& r = *key.recommended;
                    const auto same = registry::compile_expr(r.expr, {});
                    out.fixes.push_back({field.key, r.expr, key.only_when,
                                         same && *same == field.value
                                             ? fmt::format("Read it only when {}", *key.only_when)
                                             : fmt::format("Use {} when {} instead", r.expr, *key.only_when)});
                }
                continue;
            }
            if (key.kind) {
                // A field that reads every packet of a stream of kinds is judged as the stream taken
                // as one kind judges it.
                const auto whole = solved.as_one.find(field.key);
                judged_by = whole == solved.as_one.end() ? &none : &whole->second;
            }
        }
        const std::optional<JudgedValue> judged = judge_value(field.value, judged_on, *judged_by, fact->second);
        const bool doubted = judged && !judged->doubts.empty();
        if (doubted) out.warnings.push_back(fmt::format("{} reads {}: {}", field.key, judged->expr, doubt_words(judged->doubts)));
        if ((reaches && !doubted) || !key.recommended) continue;
        const auto recommended = registry::compile_expr(key.recommended->expr, {});
        if (recommended && *recommended == field.value && (!key.only_when) == (!field.only_when)) continue;
        out.fixes.push_back({field.key, key.recommended->expr, key.only_when,
                             key.only_when ? fmt::format("Use {} when {} instead", key.recommended->expr, *key.only_when)
                                           : fmt::format("Use {} instead", key.recommended->expr)});
    }
    shared_bytes(table, facts, kinds, out.warnings);
    return out;
}

json::Value fixes_json(const std::vector<FieldFix>& fixes) {
    json::Array out;
    for (const FieldFix& fix : fixes)
        out.push_back(json::object(
            {{"expr", fix.expr}, {"field", fix.field}, {"only_when", json::text_or_null(fix.only_when)}, {"words", fix.words}}));
    return out;
}

}  // namespace movra::studio
