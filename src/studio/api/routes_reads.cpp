/*
 * Answers the read-only studio requests: the registry as the state shows it, the state itself, the
 * registry tables that already decode the open capture, and the solver over one stream. The
 * registry is loaded from its folder before studio.act, and only the session work runs inside that
 * call, whose callback gets the Session and an Outbox. The similar-tables answer replays the
 * source's lines against the registry and counts the packets each table decoded. The solve answer
 * picks a stream, turns its frames into solver input and writes the solver's reply as JSON.
 */
#include "studio/api/routes_reads.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "registry/capture_check.hpp"
#include "studio/api/recordings.hpp"
#include "studio/workbench/solve.hpp"
#include "studio/api/source_capture.hpp"
#include "studio/state/streams.hpp"
#include "text/file.hpp"
#include "text/version.hpp"

namespace movra::studio {

namespace {

// JSON has no literal for NaN or infinity, so a non-finite min, max or tolerance part is written
// as null.
json::Value finite_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

// Members are set in alphabetical order of their keys. The tolerance is looked up in the registry
// by field key, and description is null when the registry holds none for that key.
json::Value field_json(const registry::Registry& registry, const core::FieldDef& field) {
    const registry::Tolerance tolerance = registry.tolerance(field.key);
    json::Object tol;
    tol.set("abs", finite_or_null(tolerance.abs));
    tol.set("pct", finite_or_null(tolerance.pct));
    auto description = registry.descriptions.find(field.key);
    json::Object out;
    out.set("decimals", static_cast<unsigned>(field.decimals));
    out.set("description", description == registry.descriptions.end() ? json::Value(nullptr)
                                                                        : json::Value(description->second));
    out.set("id", field.id);
    out.set("key", field.key);
    out.set("kind", core::word(field.kind));
    out.set("max", finite_or_null(field.max));
    out.set("min", finite_or_null(field.min));
    out.set("name", field.name);
    out.set("tier", core::word(field.tier));
    out.set("tolerance", std::move(tol));
    out.set("type", core::word(field.type));
    out.set("unit", field.unit);
    return out;
}

// "draft" is true when the table's id is among the registry's drafts.
json::Value table_json(const registry::Registry& registry, const core::Table& table) {
    json::Object out;
    out.set("draft", registry.drafts.contains(table.id));
    out.set("id", table.id);
    out.set("name", table.name);
    out.set("reader", core::word(table.reader));
    out.set("version", table.version);
    return out;
}

// Both texts feed the "advice" member of api_similar. EXTEND_TABLE_ADVICE has one placeholder,
// filled at runtime with a table name.
constexpr std::string_view NEW_TABLE_ADVICE =
    "No table in the registry decodes this device. A new table is the right thing.";
constexpr std::string_view EXTEND_TABLE_ADVICE =
    "The registry already decodes this device with table '{}'. Extend that table (bump its version) instead of "
    "adding a second one.";

}  // namespace

// "fields" and "tables" are always set, as empty arrays when the registry fails to load. A reader
// therefore finds both keys, with "error" added only on failure.
json::Value registry_state_json(const std::expected<registry::Registry, std::string>& registry) {
    json::Object out;
    json::Array fields, tables;
    if (registry) {
        for (const core::FieldDef& field : registry->bundle.fields) fields.push_back(field_json(*registry, field));
        for (const core::Table& table : registry->bundle.tables) tables.push_back(table_json(*registry, table));
    } else {
        out.set("error", registry.error());
    }
    out.set("fields", std::move(fields));
    out.set("tables", std::move(tables));
    return out;
}

json::Value api_state(Studio& studio) {
    // The registry is read from disk before studio.act, so the file work stays outside the session
    // callback.
    json::Value registry = registry_state_json(load_registry_or_error(studio.registry_dir()));
    return studio.act([&](Session& session, Outbox&) {
        json::Object out;
        out.set("radio", session.radio);
        out.set("registry", std::move(registry));
        out.set("session", session.source ? session.summary_json() : json::Value(nullptr));
        out.set("version", text::PROGRAM_VERSION);
        return json::Value(std::move(out));
    });
}

// A registry that fails to load is refused here, before the session is consulted, so its error
// wins over the missing-source message.
std::expected<json::Value, std::string> api_similar(Studio& studio) {
    auto registry = load_registry_or_error(studio.registry_dir());
    if (!registry) return std::unexpected(registry.error());
    const std::filesystem::path tables_dir = studio.registry_dir() / "tables";
    return studio.act([&](Session& session, Outbox&) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        const std::vector<capture::Line>& lines = session.source->lines;
        const registry::CaptureReport report = registry::check_capture(*registry, std::nullopt, "this capture", lines);
        std::map<std::string, std::uint64_t> counts;
        for (const registry::ValuesRecord& record : report.records) {
            // Stale records do not count towards any table.
            if (record.stale) continue;
            // The table name is the part of source_id before its first ':'. For example, "meter:3"
            // counts for "meter". With no ':', find gives npos and the whole id is used.
            ++counts[record.source_id.substr(0, record.source_id.find(':'))];
        }
        json::Value company_id(nullptr);
        // company_id stays null unless the source has a header whose device carries one.
        if (const OpenSource& source = *session.source; const capture::Header* header = source.header())
            if (header->device.company_id) company_id = *header->device.company_id;
        json::Array existing;
        // counts is a std::map, so tables come out in name order. The advice names the
        // alphabetically first table, not the one that decoded the most packets.
        for (const auto& [table, count] : counts) {
            // A table file that cannot be read as UTF-8 text gives a null "yaml" for that table
            // instead of failing the whole answer.
            auto text = text::read_utf8_file(tables_dir / (table + ".yaml"));
            json::Object element;
            // Every element carries the same total packet count, so each table's count can be set
            // against it.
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
        return out;
    });
}

std::expected<json::Value, std::string> api_solve(Studio& studio, const StreamReq& request) {
    // Loaded before the lock; a registry that does not load leaves every key unknown.
    auto loaded = load_registry_or_error(studio.registry_dir());
    const registry::Registry* registry = loaded ? &*loaded : nullptr;
    return studio.act([&](Session& session, Outbox&) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        const std::vector<capture::Line>& lines = session.source->lines;
        std::string stream;
        if (request.stream) {
            stream = *request.stream;
        } else {
            // Without a requested stream, default_stream picks one from the lines, and its refusal
            // becomes this request's refusal.
            auto chosen = default_stream(lines);
            if (!chosen) return std::unexpected(chosen.error());
            stream = std::move(*chosen);
        }
        const std::vector<SourceFrame> frames = source_frames(lines, stream);
        std::vector<SolveFrame> views;
        views.reserve(frames.size());
        for (const SourceFrame& frame : frames) views.push_back({frame.t, frame.payload});
        auto reply = solve_lines(std::move(stream), views, lines, registry);
        if (!reply) return std::unexpected(reply.error());
        return solve_reply_json(*reply);
    });
}

}  // namespace movra::studio
