/*
 * Checks a draft table text against the open source's capture and builds the reply and event the
 * page shows. check_draft_table compiles the text against the loaded registry, then takes the
 * source's shared lines under the studio lock and replays them outside it. When text_to_save
 * accepts the text, it also lays the capture beside the table as Save would and keeps the
 * registry's problems the replay has not already said. check_reasons puts explanations, drawn from
 * those problems and from notes of unmapped fields, in front of them; check_reply assembles the
 * JSON. A last pass under the lock checks that the same source is still open before keeping the
 * draft and queuing a "checked" event.
 */
#include "studio/workbench/draft_check.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "capture/withdrawals.hpp"
#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/registry.hpp"
#include "studio/state/streams.hpp"
#include "studio/workbench/check_fields.hpp"
#include "studio/workbench/reading_advice.hpp"
#include "studio/workbench/save.hpp"
#include "yaml/node.hpp"

namespace movra::studio {
namespace {


// JSON numbers cannot hold NaN or infinities, so those are written as null.
json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// The refusal text_to_save returns when nothing was compared and the status cannot be made draft.
constexpr std::string_view NOT_A_LINE_OF_ITS_OWN =
    "Nothing in this capture was compared with the device's display, so the table can only be saved as a "
    "draft: write \"status: draft\" on a line of its own.";

// "{label}: decoded by {source}, not by table {table}", the registry's words for a capture that
// another table decodes.
struct DecodedBy {
    // The text before ": decoded by ": the capture the problem is about.
    std::string_view label;
    std::string_view table;  // the source's table
    std::string_view meant;  // the table the capture is evidence of
};

// Finds the first ": decoded by " and the last ", not by table ". The table is what lies between
// them, up to its first ':'. For example, "a: decoded by t1: x, not by table t2" gives label "a",
// table "t1", meant "t2".
std::optional<DecodedBy> decoded_by(std::string_view problem) {
    constexpr std::string_view BY = ": decoded by ";
    constexpr std::string_view NOT_BY = ", not by table ";
    const std::size_t by = problem.find(BY);
    const std::size_t meant = problem.rfind(NOT_BY);
    // Returns none when either marker is missing, or when the second starts before the first ends.
    if (by == std::string_view::npos || meant == std::string_view::npos || meant < by + BY.size()) return std::nullopt;
    const std::string_view source = problem.substr(by + BY.size(), meant - by - BY.size());
    return DecodedBy{problem.substr(0, by), source.substr(0, source.find(':')), problem.substr(meant + NOT_BY.size())};
}

// The problems of the registry's judgement that the replay of the table alone has not said
// already: the laid capture is named by its file there, "this capture" here.
std::vector<std::string> not_said(const registry::EvidenceReport& evidence, std::string_view capture,
                                  const std::vector<std::string>& said) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < evidence.problems.size(); ++i) {
        const std::string& problem = evidence.problems[i];
        // `subjects[i]` is where the problem's subject ends. When it is absent, the problem is
        // kept as it stands.
        const std::size_t subject = i < evidence.subjects.size() ? evidence.subjects[i] : std::string_view::npos;
        if (subject != std::string_view::npos && std::string_view(problem).substr(0, subject) == capture &&
            subject + 2 <= problem.size()) {
            const std::string same = "this capture: " + problem.substr(subject + 2);
            // Only a problem whose "this capture" form the replay already said is dropped; any
            // other is kept unchanged, under its file name.
            if (std::find(said.begin(), said.end(), same) != said.end()) continue;
        }
        out.push_back(problem);
    }
    return out;
}

// [{"field", "noted", "t", "text", "words"}]: the notes probably typed late, which the page offers
// to withdraw (a withdrawal names a note by its time and text).
json::Value late_notes_json(const std::vector<registry::LateNote>& late) {
    json::Array out;
    for (const registry::LateNote& note : late)
        out.push_back(json::object({{"field", note.field},
                                    {"noted", number_or_null(note.noted)},
                                    {"t", note.t},
                                    {"text", note.text},
                                    {"words", note.words}}));
    return out;
}

json::Value check_reply(const registry::CaptureReport& report, const std::vector<std::string>& problems,
                        const std::string& table_id, const std::vector<ComparedField>& compared,
                        const ReadingAdvice& advice) {
    std::set<std::string> sources;
    std::map<std::string, std::vector<SeriesPoint>> series;
    for (const registry::ValuesRecord& record : report.records) {
        // Stale records give neither a source nor a series point.
        if (record.stale) continue;
        sources.insert(record.source_id);
        for (const auto& [key, value] : record.values) series[key].emplace_back(record.t, value);
    }
    json::Object series_json;
    // The map keeps the series sorted by key, and each series is downsampled to at most
    // SERIES_POINTS points.
    for (auto& [key, points] : series) {
        json::Array pairs;
        for (const auto& [t, value] : downsample(std::move(points), SERIES_POINTS))
            pairs.push_back(json::Array{json::Value(t), number_or_null(value)});
        series_json.set(key, std::move(pairs));
    }
    // "ok" is true only when `problems` is empty, warnings aside.
    return json::object({{"adverts", report.packets},
                         {"compared", compared_json(compared)},
                         {"compared_nothing", compared_nothing(report)},
                         {"compiled", true},
                         {"confirmed", report.confirmed},
                         {"decoded", report.decoded},
                         {"fixes", fixes_json(advice.fixes)},
                         {"late_notes", late_notes_json(report.late_notes)},
                         {"marked_wrong", report.marked_wrong},
                         {"noted", report.noted},
                         {"ok", problems.empty()},
                         {"problems", json::texts(problems)},
                         {"series", std::move(series_json)},
                         {"sources", json::Array(sources.begin(), sources.end())},
                         {"summary", report.summary},
                         {"table", table_id},
                         {"warnings", json::texts(advice.warnings)}});
}

}  // namespace

// True only when no note was compared, confirmed or marked wrong.
bool compared_nothing(const registry::CaptureReport& report) {
    return report.noted == 0 && report.confirmed == 0 && report.marked_wrong == 0;
}

std::expected<std::string, std::string> text_to_save(const std::string& text, const registry::CaptureReport& replay) {
    // A capture that compared something lets the text through unchanged, whatever its status.
    if (!compared_nothing(replay)) return text;
    const auto refused = [] { return std::unexpected(std::string(NOT_A_LINE_OF_ITS_OWN)); };
    // The table's status is its document's top-level key "status", as the registry reads it: not
    // a line inside a quoted or folded text that merely starts the same way.
    const auto document = yaml::load_document(text);
    // Text that does not parse, or whose root is not a mapping, is refused.
    if (!document || document->root().kind != yaml::NodeKind::Mapping) return refused();
    const yaml::Node* key = nullptr;
    const yaml::Node* value = nullptr;
    // If "status" appears more than once, the last one is the one taken.
    for (const auto& [k, v] : document->root().entries)
        if (k->kind == yaml::NodeKind::Scalar && k->text == "status") {
            key = k;
            value = v;
        }
    if (!value) return refused();
    if (value->kind == yaml::NodeKind::Scalar && value->text == "draft") return text;
    // Only the value written after the key is rewritten, the rest of the text kept byte for byte: a
    // value with nothing written, or an alias (its anchored node comes before the key), is not.
    if (value->kind != yaml::NodeKind::Scalar || value->is_empty() || value->begin < key->end) return refused();
    // Node positions are turned into byte indices in `text`. For example, "status: ready\n"
    // becomes "status: draft\n".
    const std::size_t begin = yaml::byte_offset(text, value->begin);
    std::size_t end = yaml::byte_offset(text, value->end);
    // A block scalar takes in the line breaks after its text; they stay.
    if (value->style == yaml::ScalarStyle::Literal || value->style == yaml::ScalarStyle::Folded)
        while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
    return text.substr(0, begin) + "draft" + text.substr(end);
}

std::vector<std::string> check_reasons(const registry::Registry& compiled, const std::string& table_id,
                                       std::span<const capture::Line> lines,
                                       const std::vector<std::string>& registry_problems) {
    std::vector<std::string> reasons;
    const auto add = [&](std::string reason) {
        // Each reason is kept once: repeats of an equal sentence are dropped.
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
    };
    // Another table that decodes this capture is said once; the evidence of its own that this table
    // would decode then goes without saying.
    std::set<std::string_view> reading;
    // First pass: another table decodes this table's capture. That table is remembered, so the
    // second pass does not repeat it.
    for (const std::string& problem : registry_problems)
        if (const auto by = decoded_by(problem); by && by->meant == table_id && by->table != table_id) {
            reading.insert(by->table);
            add(
                fmt::format("the registry's table '{}' already reads this device: it decodes this capture too, so "
                            "Save would refuse it as the evidence of '{}'",
                            by->table, table_id));
        }
    // Second pass: this table decodes another table's evidence. It is skipped for any table
    // already named in the first pass.
    for (const std::string& problem : registry_problems)
        if (const auto by = decoded_by(problem);
            by && by->table == table_id && by->meant != table_id && !reading.contains(by->meant))
            add(
                fmt::format("this table also reads the device of the registry's table '{}': it decodes {}, that "
                            "table's evidence, so Save would refuse it",
                            by->meant, by->label));

    // Keys mapped by any table of the compiled bundle count as mapped.
    std::set<std::string_view> mapped;
    for (const core::Table& table : compiled.bundle.tables)
        for (const core::FieldMap& field : table.fields) mapped.insert(field.key);
    std::map<std::string, std::uint64_t> unmapped;
    const capture::Withdrawals withdrawals(lines);
    for (const capture::Line& line : lines) {
        const auto* note = std::get_if<capture::Note>(&line);
        if (!note || withdrawals.skips(*note)) continue;
        // Counts the notes of registry-defined fields that no table maps; withdrawn notes are
        // skipped.
        for (const auto& [key, value] : note->values)
            if (core::find_field(compiled.bundle.fields, key) && !mapped.contains(key)) ++unmapped[key];
    }
    // Reasons come in key order. For example, 2 power notes give "the table has no power field: 2
    // notes of power could not be compared".
    for (const auto& [key, count] : unmapped)
        add(fmt::format("the table has no {} field: {} {} of {} could not be compared", key, count,
                        count == 1 ? "note" : "notes", key));
    return reasons;
}

std::string table_too_long() { return fmt::format("A table text is at most {} bytes.", DRAFT_MOST_BYTES); }

std::expected<json::Value, std::string> check_draft_table(Studio& studio, const std::string& text) {
    // The size bound is checked before any compiling is done.
    if (text.size() > DRAFT_MOST_BYTES) return std::unexpected(table_too_long());
    // Holding the shared pointer keeps `loaded`, a reference into it, valid for the rest of the
    // call.
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    const auto& loaded = cached->registry();
    if (!loaded) return std::unexpected(loaded.error());
    auto compiled = registry::compile_table_text(*loaded, text);
    // A text that does not compile is an answer with "compiled": false, not an error.
    if (!compiled)
        return json::object({{"compiled", false}, {"ok", false}, {"problems", json::texts(compiled.error())}});
    // The id is taken from the first table of the compiled bundle.
    const std::string table_id = compiled->bundle.tables.front().id;

    // The replay of a long capture is slow: it runs on the lines shared under the lock, outside it.
    using Shared = std::shared_ptr<const SharedLines>;
    // Only the source's id and its shared lines are taken under the lock.
    auto copied = studio.act([](Session& session, Outbox&) -> std::optional<std::pair<SourceId, Shared>> {
        if (!session.source) return std::nullopt;
        return std::pair{session.source->id, session.source->lines.share()};
    });
    if (!copied) return std::unexpected(std::string(NO_SOURCE));
    studio.holding_lines("check");
    const SharedLines& lines = *copied->second;
    // The capture is named "this capture", the name not_said rewrites the registry's file name
    // into.
    const registry::CaptureReport report = registry::check_capture(*compiled, table_id, "this capture", lines);

    // Save's judgement as well: the whole registry with the table, as Save would write it, and the
    // capture laid over it.
    std::vector<std::string> problems = report.problems;
    std::vector<std::string> registry_problems;
    // The registry is judged only when the text, possibly rewritten to draft, would be saved; the
    // rewritten text is what judge_laid sees.
    if (auto saved = text_to_save(text, report); !saved) {
        problems.push_back(saved.error());
    } else {
        std::string content;
        // The capture as Save would write it: JSON lines with the withdrawn ones left out.
        for (const capture::Line& line : capture::without_withdrawn(lines.lines()))
            capture::line_to_json_vec(content, line);
        // A path for the capture under the registry's tables directory. If none can be had, that
        // becomes a problem, and the registry is not judged.
        auto place = capture_place(studio.registry_dir() / "tables", table_id, content, studio.now_stamp());
        if (!place) {
            problems.push_back(place.error());
        } else {
            const registry::EvidenceReport evidence =
                judge_laid(studio.registry_dir(), table_id, *saved, *place, content);
            // The laid file's name lets not_said recognise its own capture among the registry's
            // problems.
            registry_problems = not_said(evidence, place->path.filename().native(), problems);
        }
    }
    // The reasons come first, then the replay's problems, then the registry's.
    if (!problems.empty() || !registry_problems.empty()) {
        std::vector<std::string> all = check_reasons(*compiled, table_id, lines.lines(), registry_problems);
        all.insert(all.end(), problems.begin(), problems.end());
        all.insert(all.end(), registry_problems.begin(), registry_problems.end());
        problems = std::move(all);
    }
    const std::vector<ComparedField> compared = compared_fields(*compiled, lines.lines());
    const ReadingAdvice advice = reading_advice(*compiled, lines.lines());
    json::Value reply = check_reply(report, problems, table_id, compared, advice);

    // Back under the lock: the check is kept only on the source it was made from.
    return studio.act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        // A source opened meanwhile must not receive a draft checked against another one.
        if (!session.source || session.source->id != copied->first) return std::unexpected(std::string(SOURCE_CLOSED));
        const OpenSource& source = *session.source;
        std::vector<json::Value> restarted;
        // An engine is built only while the source is recording. Any events from restarting it
        // follow the "checked" event.
        session.keep_checked_draft(
            text, source.recording ? std::optional(registry::build_engine(*compiled)) : std::nullopt, restarted);
        const json::Object& r = reply.as_object();
        // Each key looked up here is one check_reply always writes.
        out.events.push_back(json::object({{"compared", *r.find("compared")},
                                           {"compared_nothing", *r.find("compared_nothing")},
                                           {"edited", source.draft_edited},
                                           {"fixes", *r.find("fixes")},
                                           {"ok", *r.find("ok")},
                                           {"problems", *r.find("problems")},
                                           {"summary", *r.find("summary")},
                                           {"type", "checked"},
                                           {"warnings", *r.find("warnings")},
                                           {"yaml", text}}));
        for (json::Value& event : restarted) out.events.push_back(std::move(event));
        return reply;
    });
}

}  // namespace movra::studio
