#include "studio/api/routes_workbench.hpp"

#include "studio/workbench/draft_table_text.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const ProposeReq& design) {
    return studio.act([&](Session& session, Outbox&) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string(NO_SOURCE));
        return table_yaml_from_proposal(*session.source, design);
    });
}

std::expected<json::Value, std::string> api_table_design(Studio& studio, ProposeReq design) {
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

}  // namespace movra::studio
