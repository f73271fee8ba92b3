#pragma once
// The session's requests: choosing the source, starting and stopping a recording, writing to the
// connected device, notes (withdrawn and restored too) and confirmations. Each handler reads its
// request record, calls the session's own operation and answers; the route table puts them on
// their paths.

#include <expected>
#include <string>

#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

using RouteResult = std::expected<json::Value, std::string>;

// POST /api/session: a device in range, a capture file, or nothing as the source.
RouteResult api_session(Studio& studio, const SessionReq& req);
// POST /api/record/start: a new recording file of the chosen device.
RouteResult api_record_start(Studio& studio, const RecordReq& req);
// POST /api/write: queues a write to the device the recording is connected to.
RouteResult api_write(Studio& studio, const WriteReq& req);
// POST /api/note: what the device's display showed, with its numbers. The answer is the note's line,
// with "no_field" saying which of its keys are no field of the registry and the nearest one.
RouteResult api_note(Studio& studio, const TextReq& req);
// POST /api/confirm: whether a live value was right.
RouteResult api_confirm(Studio& studio, const ConfirmReq& req);
// POST /api/record/stop: tells the radio to disconnect whatever the session holds, then stops.
RouteResult api_record_stop(Studio& studio);

// Withdrawing a note of the open capture, and restoring it: a line of its own appended to the
// recording (capture/withdrawals.hpp), never a rewrite. Answers {"t", "text", "withdrawn"} and
// publishes the same as a "withdrawn" event.
RouteResult set_note_withdrawn(Studio& studio, const NoteReq& req, bool withdraw);
// POST /api/note/withdraw and POST /api/note/restore.
RouteResult api_note_withdraw(Studio& studio, const NoteReq& req);
RouteResult api_note_restore(Studio& studio, const NoteReq& req);

}  // namespace movra::studio
