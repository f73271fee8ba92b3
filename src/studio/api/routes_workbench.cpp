#include "studio/api/routes_workbench.hpp"

#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/draft_table_text.hpp"
#include "http/extract.hpp"
#include "http/message.hpp"
#include "studio/workbench/new_field.hpp"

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

std::expected<json::Value, std::string> api_table_check(Studio& studio, const YamlReq& request) {
    return check_draft_table(studio, request.yaml);
}

std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const YamlReq& request) {
    return save_table(studio, writes, request);
}

std::expected<json::Value, std::string> api_field(Studio& studio, RegistryWrites& writes, const FieldReq& request) {
    return add_field(studio, writes, request);
}

void add_workbench_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender&) {
    using http::Answer;
    auto writes = std::make_shared<RegistryWrites>();
    router.add("POST", "/api/table/propose", http::json_route(ProposeReq::reader(), [studio](ProposeReq req) {
                   return Answer(http::reply_json(api_table_propose(*studio, req)));
               }));
    router.add("POST", "/api/table/design", http::json_route(ProposeReq::reader(), [studio](ProposeReq req) {
                   return Answer(http::reply_json(api_table_design(*studio, std::move(req))));
               }));
    router.add("POST", "/api/table/check", http::json_route(YamlReq::reader(), [studio](YamlReq req) {
                   return Answer(http::reply_json(api_table_check(*studio, req)));
               }));
    router.add("POST", "/api/save", http::json_route(YamlReq::reader(), [studio, writes](YamlReq req) {
                   return Answer(http::reply_json(api_save(*studio, *writes, req)));
               }));
    router.add("POST", "/api/field", http::json_route(FieldReq::reader(), [studio, writes](FieldReq req) {
                   return Answer(http::reply_json(api_field(*studio, *writes, req)));
               }));
}

}  // namespace movra::studio
