#include "studio/api/routes_workbench.hpp"

#include <fmt/format.h>

#include "studio/workbench/byte_marks.hpp"
#include "studio/workbench/design_rows.hpp"
#include "studio/workbench/draft_table_text.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const TableDesign& design) {
    return studio.act([&](Session& session, Outbox&) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        return table_yaml_from_proposal(*session.source, design);
    });
}

std::expected<json::Value, std::string> api_table_design(Studio& studio, TableDesign design) {
    return studio.act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        OpenSource& source = *session.source;
        json::Value made = table_yaml_from_proposal(source, design);
        source.draft = made.as_object().find("yaml")->as_string();
        source.design = std::move(design);
        source.draft_edited = false;
        json::Value draft = json::object(
            {{"design", source.design->to_value()}, {"edited", false}, {"type", "draft"}, {"yaml", *source.draft}});
        out.events.push_back(draft);
        return draft;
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
