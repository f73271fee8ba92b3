#include "studio/api/routes_source.hpp"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "registry/capture_check.hpp"
#include "studio/api/recordings.hpp"
#include "studio/workbench/draft_table_text.hpp"
#include "studio/workbench/series.hpp"
#include "studio/workbench/solve.hpp"
#include "studio/api/source_capture.hpp"
#include "studio/state/streams.hpp"
#include "json/write.hpp"
#include "os/file.hpp"
#include "text/version.hpp"

namespace movra::studio {

namespace {

constexpr std::string_view NEW_TABLE_ADVICE =
    "No table in the registry decodes this device. A new table is the right thing.";
constexpr std::string_view EXTEND_TABLE_ADVICE =
    "The registry already decodes this device with table '{}'. Extend that table (bump its version) instead of "
    "adding a second one.";

}  // namespace

http::Reply api_state(Studio& studio) {
    const std::shared_ptr<const LoadedRegistry> loaded = studio.registry();
    // The registry's text is the bulk of the answer and the same for every request until the
    // registry changes: it is written as it is, held by the load it belongs to, never copied.
    std::shared_ptr<const std::string> registry(loaded, &loaded->state_json());
    // Written member by member in key order, as the one writer would write the whole object.
    // Under the lock the session's summary is only gathered (its design already written); it is
    // written after the lock is released.
    std::string head;
    head.reserve(64);
    head += "{\"radio\":";
    json::Value summary;
    studio.act([&](Session& session, Outbox&) {
        json::write_string(head, session.radio);
        if (session.source) {
            summary = session.summary_json();
            summary.as_object().set("table_defaults", table_defaults(*session.source));
        }
    });
    head += ",\"registry\":";
    std::string tail;
    tail.reserve(summary.is_null() ? 128 : 4096);
    tail += ",\"session\":";
    json::write(tail, summary);
    tail += studio.update_check() ? ",\"update_check\":true" : ",\"update_check\":false";
    tail += ",\"version\":";
    json::write_string(tail, text::PROGRAM_VERSION);
    tail += '}';
    http::Reply reply = http::reply_json_text(std::move(head));
    reply.after = {std::move(registry), std::make_shared<const std::string>(std::move(tail))};
    return reply;
}

json::Value api_draft(Studio& studio) {
    return studio.act([](Session& session, Outbox&) { return session.draft_json(); });
}

std::expected<json::Value, std::string> api_similar(Studio& studio) {
    const std::shared_ptr<const LoadedRegistry> loaded = studio.registry();
    const auto& registry = loaded->registry();
    if (!registry) return std::unexpected(registry.error());
    const std::filesystem::path tables_dir = studio.registry_dir() / "tables";
    // The replay is slow on a long capture: it runs on the lines shared under the lock, outside
    // it, and answers for the source as it was then, unless it has closed since.
    auto copied = studio.share_source_lines("similar");
    if (!copied) return std::unexpected(std::string(NO_SOURCE));
    const std::span<const capture::Line> lines = copied->lines->lines();
    const registry::CaptureReport report = registry::check_capture(*registry, std::nullopt, "this capture", lines);
    std::map<std::string, std::uint64_t> counts;
    for (const registry::ValuesRecord& record : report.records) {
        if (record.stale) continue;
        ++counts[record.source_id.substr(0, record.source_id.find(':'))];
    }
    json::Value company_id(nullptr);
    if (const auto* header = lines.empty() ? nullptr : std::get_if<capture::Header>(&lines.front()))
        if (header->device.company_id) company_id = *header->device.company_id;
    json::Array existing;
    for (const auto& [table, count] : counts) {
        auto text = os::read_utf8_file(tables_dir / (table + ".yaml"));
        json::Object element;
        element.set("of_adverts", report.packets);
        element.set("packets_decoded", count);
        element.set("table", table);
        element.set("yaml", text ? json::Value(std::move(*text)) : json::Value(nullptr));
        existing.push_back(std::move(element));
    }
    json::Object out;
    out.set("advice", counts.empty() ? std::string(NEW_TABLE_ADVICE)
                                     : fmt::format(fmt::runtime(EXTEND_TABLE_ADVICE), counts.begin()->first));
    out.set("company_id", std::move(company_id));
    out.set("existing_tables", std::move(existing));
    return studio.answer_for(copied->id, json::Value(std::move(out)));
}

std::expected<json::Value, std::string> api_solve(Studio& studio, const StreamReq& request) {
    // Loaded before the lock; a registry that does not load leaves every key unknown.
    const std::shared_ptr<const LoadedRegistry> loaded = studio.registry();
    const registry::Registry* registry = loaded->registry() ? &*loaded->registry() : nullptr;
    // The solver can take long: it runs on the lines shared under the lock, outside it, and
    // answers for the source as it was then, unless it has closed since.
    auto copied = studio.share_source_lines("solve");
    if (!copied) return std::unexpected(std::string(NO_SOURCE));
    const std::span<const capture::Line> lines = copied->lines->lines();
    std::string stream;
    if (request.stream) {
        stream = *request.stream;
    } else {
        auto chosen = default_stream(lines);
        if (!chosen) return std::unexpected(chosen.error());
        stream = std::move(*chosen);
    }
    const std::vector<SourceFrame> frames = source_frames(lines, stream);
    std::vector<SolveFrame> views;
    views.reserve(frames.size());
    for (const SourceFrame& frame : frames) views.push_back({frame.t, frame.payload});
    auto reply = solve_lines(std::move(stream), views, lines, registry);
    if (!reply) return studio.answer_for(copied->id, std::unexpected(reply.error()));
    return studio.answer_for(copied->id, solve_reply_json(*reply));
}

std::expected<json::Value, std::string> api_series(Studio& studio, const SeriesReq& req) {
    // The lines are shared under the lock and the expression evaluated outside it, so a long
    // recording never holds up the radio task and the ticks.
    auto shared = studio.share_source_lines("series");
    if (!shared) return std::unexpected(std::string(NO_SOURCE));
    return studio.answer_for(shared->id, series_json(*shared->lines, req.stream, req.expr, req.only_when));
}

}  // namespace movra::studio
