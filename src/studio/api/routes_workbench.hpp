#pragma once
// The table workbench's routes that work on the session's design: a design made into a draft
// table text, a design kept as the session's draft, the bytes and bits readings read, and the
// design's rows over the source. The draft check, the save and the new
// field are their own operations (draft_check, save, new_field).
//
//   POST /api/table/propose  TableDesign -> {"id", "yaml"}
//   POST /api/table/design   TableDesign -> the "draft" event, also published

#include <expected>
#include <string>

#include "http/message.hpp"
#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

std::expected<json::Value, std::string> api_table_propose(Studio& studio, const TableDesign& design);
std::expected<json::Value, std::string> api_table_design(Studio& studio, TableDesign design);

// The byte marks of each expression (byte_marks.hpp); more expressions or a longer one than the
// record allows is refused whole.
std::expected<json::Value, std::string> api_reads(Studio& studio, const ReadsReq& request);

// The session's design decoded over the open source after packet `since` of its stream
// (design_rows.hpp), once the server's budget for answers (`room`, none: always room) has given
// the most memory such an answer takes; 503 SERVICE_BUSY, nothing built, when it has not.
http::Reply api_design_rows(Studio& studio, const RowsQuery& query, http::AnswerRoom* room = nullptr);

}  // namespace movra::studio
