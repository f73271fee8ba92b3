#include "studio/api/routes_workbench.hpp"

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "studio/workbench/byte_marks.hpp"
#include "studio/workbench/design_rows.hpp"
#include "studio/workbench/draft_table_text.hpp"

namespace movra::studio {

namespace {

// The source's lines and name, shared under the lock, for a draft made after it is released: the
// draft reads every packet of its stream, and a design may hold many mappings.
struct DraftSource {
    std::shared_ptr<const SharedLines> lines;
    std::string name;
    std::string provenance;
    SourceId id;
};

std::optional<DraftSource> draft_source(Studio& studio) {
    auto taken = studio.act([](Session& session, Outbox&) -> std::optional<DraftSource> {
        if (!session.source) return std::nullopt;
        return DraftSource{session.source->lines.share(), session.source->name, session.source->provenance,
                           session.source->id};
    });
    if (taken) studio.holding_lines("design");
    return taken;
}

// Why a design is refused for its size, if it is: a table has at most a few hundred fields, and
// a design is kept and shown in every state, so it stays small.
std::optional<std::string> too_large(const TableDesign& design) {
    if (design.mappings.size() > DESIGN_MOST_MAPPINGS)
        return fmt::format("A design has at most {} mappings: a table has at most a few hundred fields.",
                           DESIGN_MOST_MAPPINGS);
    std::size_t bytes = 0;
    const auto add = [&](const std::optional<std::string>& text) { bytes += text ? text->size() : 0; };
    for (const Mapping& m : design.mappings) {
        bytes += m.field.size() + m.expr.size();
        add(m.only_when);
    }
    for (const auto* text : {&design.id, &design.name, &design.only_when, &design.instance_label, &design.instance_expr,
                             &design.provenance, &design.verified_on, &design.stream})
        add(*text);
    if (bytes > DESIGN_MOST_BYTES) return design_too_long();
    return std::nullopt;
}

}  // namespace

std::string design_too_long() { return fmt::format("A design's texts are at most {} bytes in all.", DESIGN_MOST_BYTES); }

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const TableDesign& design) {
    if (auto refused = too_large(design)) return std::unexpected(std::move(*refused));
    auto source = draft_source(studio);
    if (!source) return std::unexpected(std::string(NO_SOURCE));
    return studio.answer_for(
        source->id, table_yaml_from_proposal(source->lines->lines(), source->name, source->provenance, design));
}

std::expected<json::Value, std::string> api_table_design(Studio& studio, TableDesign design) {
    if (auto refused = too_large(design)) return std::unexpected(std::move(*refused));
    auto from = draft_source(studio);
    if (!from) return std::unexpected(std::string(NO_SOURCE));
    json::Value made = table_yaml_from_proposal(from->lines->lines(), from->name, from->provenance, design);
    std::string yaml = made.as_object().find("yaml")->as_string();
    // Everything is made before the lock: under it the design and its draft are only moved in.
    json::Written written(design.to_value());
    json::Value event = draft_event(written, yaml);
    json::Value answer = event;
    auto kept = studio.act([&](Session& session, Outbox& out) -> std::expected<void, std::string> {
        // Kept only for the source it was made from: another one opened meanwhile gets nothing.
        if (!session.source || session.source->id != from->id) return std::unexpected(std::string(SOURCE_CLOSED));
        session.keep_design(std::move(design), std::move(written), std::move(yaml), std::move(event), out.events);
        return {};
    });
    if (!kept) return std::unexpected(kept.error());
    return answer;
}

std::expected<json::Value, std::string> api_reads(Studio&, const ReadsReq& request) {
    if (request.exprs.size() > READS_MOST_EXPRS)
        return std::unexpected(fmt::format("At most {} expressions are read at once.", READS_MOST_EXPRS));
    for (const std::string& expr : request.exprs)
        if (expr.size() > READS_MOST_TEXT)
            return std::unexpected(fmt::format("An expression is at most {} bytes long.", READS_MOST_TEXT));
    return reads_json(request.exprs);
}

http::Reply api_design_rows(Studio& studio, const RowsQuery& query, http::AnswerRoom* room) {
    // The room is charged until the answer is written: a token of its own is the thing it keeps.
    const std::size_t most = rows_text_most_memory(DESIGN_MOST_MAPPINGS, DESIGN_MOST_BYTES);
    if (room && !room->keep({http::KeptAlive{std::make_shared<const char>(), most}})) return http::service_busy();
    auto text = design_rows(studio, query.since);
    if (!text) return http::reply_json(std::unexpected(std::move(text.error())));
    return http::reply_json_text(std::move(*text));
}

}  // namespace movra::studio
