#pragma once
// Withdrawing a note of the open capture, and restoring it: a line of its own appended to the
// recording (capture/withdrawals.hpp), never a rewrite. While it records the line goes into the
// recording file; a stopped recording of the captures folder gets it appended.

#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// Answers {"t", "text", "withdrawn"} and publishes the same as a "withdrawn" event.
std::expected<json::Value, std::string> set_note_withdrawn(Studio& studio, const NoteReq& req, bool withdraw);

// POST /api/note/withdraw and POST /api/note/restore.
std::expected<json::Value, std::string> api_note_withdraw(Studio& studio, const NoteReq& req);
std::expected<json::Value, std::string> api_note_restore(Studio& studio, const NoteReq& req);

}  // namespace movra::studio
