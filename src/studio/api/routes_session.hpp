#pragma once
// The session's requests: choosing the source, starting and stopping a recording, writing to the
// connected device, notes (withdrawn and restored too) and confirmations. Each handler reads its
// request record, calls the session's own operation and answers; the route table puts them on
// their paths.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

using RouteResult = std::expected<json::Value, std::string>;

// A note is one line a person typed of what a display shows: at most this many bytes and values.
inline constexpr std::size_t NOTE_MOST_BYTES = 4096;
inline constexpr std::size_t NOTE_MOST_VALUES = 48;
// A note's request body: room for its text with every character escaped.
inline constexpr std::size_t NOTE_MOST_BODY = 8 * NOTE_MOST_BYTES;
inline constexpr std::string_view NOTE_TOO_LONG = "A note is at most 4096 bytes: one line of what the display shows.";

// Why the session's state refuses a request whatever its body says, if it does: the route table
// asks on the request's head, its body never read, and the handler again under the lock, as the
// state may change in between.
using StateRefusal = std::optional<std::string_view> (*)(const Session&);
// No source: "Choose a device first."
std::optional<std::string_view> needs_chosen_source(const Session& session);
// Notes and confirmations: a source that records.
std::optional<std::string_view> needs_recording_for_note(const Session& session);
std::optional<std::string_view> needs_recording_for_confirm(const Session& session);
// Writes: a recording connected to its device.
std::optional<std::string_view> needs_connection(const Session& session);

inline constexpr std::string_view NOT_A_PATH =
    "That names no file: a path, or \"file:///\" and a path with each \"%\" followed by two hexadecimal digits.";

// POST /api/session: a device in range, a capture file (its path, or the text the recordings list
// gives to open it, path_to_open), or nothing as the source.
RouteResult api_session(Studio& studio, const SessionReq& req);
// POST /api/record/start: a new recording file of the chosen device.
RouteResult api_record_start(Studio& studio, const RecordReq& req);
// POST /api/write: queues a write to the device the recording is connected to.
RouteResult api_write(Studio& studio, const WriteReq& req);
// POST /api/note: what the device's display showed, with its numbers. The answer is the note's line,
// with "no_field" saying which of its keys are no field of the registry and the nearest one. A
// note longer than NOTE_MOST_BYTES or with more than NOTE_MOST_VALUES values is refused.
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
