#pragma once
// The table workbench's routes that work on the session's design: a design made into a draft
// table text, and a design kept as the session's draft. The draft check, the save and the new
// field are their own operations (draft_check, save, new_field).
//
//   POST /api/table/propose  ProposeReq -> {"id", "yaml"}
//   POST /api/table/design   ProposeReq -> the "draft" event, also published
//   POST /api/reads          ReadsReq -> {"reads": [[[position, bits], ...] or {"error"}, ...]}
//   GET  /api/design/rows    RowsQuery -> {"done", "keys", "rows", "stream"}

#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const ProposeReq& design);
std::expected<json::Value, std::string> api_table_design(Studio& studio, ProposeReq design);

// The byte marks of each expression (byte_marks.hpp); more expressions or a longer one than the
// record allows is refused whole.
std::expected<json::Value, std::string> api_reads(Studio& studio, const ReadsReq& request);

// The session's design decoded over the open source after packet `since` of its stream
// (design_rows.hpp).
std::expected<json::Value, std::string> api_design_rows(Studio& studio, const RowsQuery& query);

}  // namespace movra::studio
