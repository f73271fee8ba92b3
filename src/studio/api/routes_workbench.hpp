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
#include "json/write.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"
#include "studio/workbench/draft_check.hpp"

namespace movra::studio {

// The longest bodies of the routes whose texts are bounded, each refused on its head beyond: the
// largest texts the route takes with every byte escaped, and room for the other members, their
// names and white space (a body laid out for reading too).
inline constexpr std::size_t BODY_ROOM = 16 * 1024;
// The check and the save: {"yaml", "overwrite"}.
inline constexpr std::size_t TABLE_MOST_BODY = json::most_string_bytes(DRAFT_MOST_BYTES) + BODY_ROOM;
// The propose and the design: ten members, and each mapping's three with its texts' quotes.
inline constexpr std::size_t MAPPING_ROOM = 256;
inline constexpr std::size_t DESIGN_MOST_BODY =
    json::most_string_bytes(DESIGN_MOST_BYTES) + DESIGN_MOST_MAPPINGS * MAPPING_ROOM + BODY_ROOM;

// "A design's texts are at most 65536 bytes in all.": why a design with longer texts is refused.
std::string design_too_long();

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
