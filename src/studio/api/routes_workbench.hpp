#pragma once
// The table workbench's routes that work on the session's design: a design made into a draft
// table text, and a design kept as the session's draft. The draft check, the save and the new
// field are their own operations (draft_check, save, new_field).
//
//   POST /api/table/propose  ProposeReq -> {"id", "yaml"}
//   POST /api/table/design   ProposeReq -> the "draft" event, also published

#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const ProposeReq& design);
std::expected<json::Value, std::string> api_table_design(Studio& studio, ProposeReq design);

}  // namespace movra::studio
