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

}  // namespace

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const TableDesign& design) {
    auto source = draft_source(studio);
    if (!source) return std::unexpected(std::string(NO_SOURCE));
    return studio.answer_for(
        source->id, table_yaml_from_proposal(source->lines->lines(), source->name, source->provenance, design));
}

std::expected<json::Value, std::string> api_table_design(Studio& studio, TableDesign design) {
    auto from = draft_source(studio);
    if (!from) return std::unexpected(std::string(NO_SOURCE));
    json::Value made = table_yaml_from_proposal(from->lines->lines(), from->name, from->provenance, design);
    return studio.act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        // Kept only for the source it was made from: another one opened meanwhile gets nothing.
        if (!session.source || session.source->id != from->id) return std::unexpected(std::string(SOURCE_CLOSED));
        return session.keep_design(std::move(design), made.as_object().find("yaml")->as_string(), out.events);
    });
}

std::expected<json::Value, std::string> api_reads(Studio&, const ReadsReq& request) {
    if (request.exprs.size() > READS_MOST_EXPRS)
        return std::unexpected(fmt::format("At most {} expressions are read at once.", READS_MOST_EXPRS));
    for (const std::string& expr : request.exprs)
        if (expr.size() > READS_MOST_TEXT)
            return std::unexpected(fmt::format("An expression is at most {} bytes long.", READS_MOST_TEXT));
    return reads_json(request.exprs);
}

std::expected<json::Value, std::string> api_design_rows(Studio& studio, const RowsQuery& query) {
    return design_rows(studio, query.since);
}

}  // namespace movra::studio
