#pragma once
// The table workbench's routes: a design made into a draft table text, the draft checked against
// the open source, a table saved into the registry, a new field added to it.
//
//   POST /api/table/propose  ProposeReq -> {"id", "yaml"}
//   POST /api/table/design   ProposeReq -> the "draft" event, also published
//   POST /api/table/check    YamlReq    -> the check reply; "checked" published
//   POST /api/save           YamlReq    -> the save answer
//   POST /api/field          FieldReq   -> the similar fields or the new field

#include <expected>
#include <memory>
#include <string>

#include "ble/command.hpp"
#include "json/value.hpp"
#include "http/router.hpp"
#include "studio/api/requests.hpp"
#include "studio/workbench/save.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const ProposeReq& design);
std::expected<json::Value, std::string> api_table_design(Studio& studio, ProposeReq design);
std::expected<json::Value, std::string> api_table_check(Studio& studio, const YamlReq& request);
std::expected<json::Value, std::string> api_save(Studio& studio, RegistryWrites& writes, const YamlReq& request);
std::expected<json::Value, std::string> api_field(Studio& studio, RegistryWrites& writes, const FieldReq& request);

void add_workbench_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender& radio);

}  // namespace movra::studio
