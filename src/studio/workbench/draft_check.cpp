#include "studio/workbench/draft_check.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/registry.hpp"
#include "studio/state/streams.hpp"

namespace movra::studio {
namespace {


json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// What identifies the open source between the copy of its lines and the keeping of the draft:
// a source chosen in between must not receive a draft checked against another one.
struct SourceMark {
    std::string name;
    std::optional<std::string> device_id;
    std::optional<std::filesystem::path> file;
    std::optional<capture::Line> first;
    friend bool operator==(const SourceMark&, const SourceMark&) = default;
};

SourceMark mark_of(const OpenSource& source) {
    return {source.name, source.device_id, source.file,
            source.lines.empty() ? std::nullopt : std::optional<capture::Line>(source.lines.front())};
}

json::Value check_reply(const registry::CaptureReport& report, const std::string& table_id) {
    std::set<std::string> sources;
    std::map<std::string, std::vector<SeriesPoint>> series;
    for (const registry::ValuesRecord& record : report.records) {
        if (record.stale) continue;
        sources.insert(record.source_id);
        for (const auto& [key, value] : record.values) series[key].emplace_back(record.t, value);
    }
    json::Object series_json;
    for (auto& [key, points] : series) {
        json::Array pairs;
        for (const auto& [t, value] : downsample(std::move(points), SERIES_POINTS))
            pairs.push_back(json::Array{json::Value(t), number_or_null(value)});
        series_json.set(key, std::move(pairs));
    }
    return json::object({{"adverts", report.packets},
                         {"compiled", true},
                         {"confirmed", report.confirmed},
                         {"decoded", report.decoded},
                         {"marked_wrong", report.marked_wrong},
                         {"noted", report.noted},
                         {"ok", report.problems.empty()},
                         {"problems", json::texts(report.problems)},
                         {"series", std::move(series_json)},
                         {"sources", json::Array(sources.begin(), sources.end())},
                         {"summary", report.summary},
                         {"table", table_id}});
}

}  // namespace

std::expected<json::Value, std::string> check_draft_table(Studio& studio, const std::string& text) {
    const std::shared_ptr<const LoadedRegistry> cached = studio.registry();
    const auto& loaded = cached->registry();
    if (!loaded) return std::unexpected(loaded.error());
    auto compiled = registry::compile_table_text(*loaded, text);
    if (!compiled)
        return json::object({{"compiled", false}, {"ok", false}, {"problems", json::texts(compiled.error())}});
    const std::string table_id = compiled->bundle.tables.front().id;

    // The replay of a long capture is slow: it runs on the lines shared under the lock, outside it.
    using Shared = std::shared_ptr<const SharedLines>;
    auto copied = studio.act([](Session& session, Outbox&) -> std::optional<std::pair<SourceMark, Shared>> {
        if (!session.source) return std::nullopt;
        return std::pair{mark_of(*session.source), session.source->lines.share()};
    });
    if (!copied) return std::unexpected(std::string(NO_SOURCE));
    const registry::CaptureReport report = registry::check_capture(*compiled, table_id, "this capture", *copied->second);
    json::Value reply = check_reply(report, table_id);

    return studio.act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        if (!session.source || mark_of(*session.source) != copied->first) return std::unexpected(std::string(NO_SOURCE));
        const OpenSource& source = *session.source;
        std::vector<json::Value> restarted;
        session.keep_checked_draft(
            text, source.recording ? std::optional(registry::build_engine(*compiled)) : std::nullopt, restarted);
        const json::Object& r = reply.as_object();
        out.events.push_back(json::object({{"edited", source.draft_edited},
                                           {"ok", *r.find("ok")},
                                           {"problems", *r.find("problems")},
                                           {"summary", *r.find("summary")},
                                           {"type", "checked"},
                                           {"yaml", text}}));
        for (json::Value& event : restarted) out.events.push_back(std::move(event));
        return reply;
    });
}

}  // namespace movra::studio
