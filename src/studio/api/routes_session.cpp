/*
 * Handles the session's requests: choosing a source, recording, writing to the device, notes,
 * withdrawals and confirmations. Each needs_* check returns the message of the first unmet
 * condition, or nullopt when the session may proceed. Handlers validate what they can before
 * calling studio.act, then call the session's own operation inside it. Radio commands and events
 * go into the Outbox for the studio to act on.
 */
#include "studio/api/routes_session.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "studio/state/path_text.hpp"
#include "studio/workbench/note_fields.hpp"
#include "studio/workbench/note_values.hpp"
#include "studio/workbench/verdict.hpp"
#include "text/hex.hpp"
#include "text/unicode.hpp"

namespace movra::studio {

std::optional<std::string_view> needs_chosen_source(const Session& session) {
    if (!session.source) return CHOOSE_DEVICE;
    return std::nullopt;
}

std::optional<std::string_view> needs_recording_for_note(const Session& session) {
    if (!session.source) return CHOOSE_DEVICE;
    if (!session.source->recording) return NOTES_WHILE_RECORDING;
    return std::nullopt;
}

std::optional<std::string_view> needs_recording_for_confirm(const Session& session) {
    if (!session.source) return CHOOSE_DEVICE;
    if (!session.source->recording) return "Confirming is done while recording, with the device in front of you.";
    return std::nullopt;
}

// One message covers all three missing steps: no source, not recording, or not connected.
std::optional<std::string_view> needs_connection(const Session& session) {
    if (!session.source || !session.source->recording || !session.source->connect)
        return "Connect to the device first (Tester \u2192 Connect).";
    return std::nullopt;
}

// The disconnect is queued and any recording stopped before the request is even looked at, and the
// stop's result is discarded. A device_id then takes precedence over a capture. A request with
// neither closes the source and answers {}.
RouteResult api_session(Studio& studio, const SessionReq& req) {
    // Choosing always starts from a quiet radio, whatever the request then finds.
    studio.act([](Session&, Outbox& out) { out.commands.emplace_back(ble::DisconnectCommand{}); });
    (void)studio.stop_recording();

    if (req.device_id) {
        return studio.act([&](Session& session, Outbox& out) {
            return session.choose_device(*req.device_id, studio.now_text(), out.events);
        });
    }
    if (req.capture) {
        auto path = path_opened(*req.capture);
        // A text that path_opened cannot turn into a path is refused with NOT_A_PATH, and no
        // capture is opened.
        if (!path) return std::unexpected(std::string(NOT_A_PATH));
        return studio.open_capture(*path);
    }
    return studio.act([](Session& session, Outbox& out) -> RouteResult {
        if (auto closed = session.close_source(out.events); !closed) return std::unexpected(closed.error());
        return json::Value(json::Object{});
    });
}

RouteResult api_record_start(Studio& studio, const RecordReq& req) {
    // Everything the recording needs from the studio is gathered before studio.act, so the
    // callback only starts it and queues its commands and events.
    const RecordingStart start{studio.captures_dir(), studio.registry_dir(), studio.now_text(), studio.now_stamp(),
                               req.connect, studio.registry(), studio.clocks().wall};
    return studio.act([&](Session& session, Outbox& out) { return session.start_recording(start, out); });
}

RouteResult api_write(Studio& studio, const WriteReq& req) {
    // Decoding needs no session; its refusal still comes after the connection check.
    auto bytes = text::hex_decode(req.hex);
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (auto refused = needs_connection(session)) return refusal(*refused);
        if (!bytes) return std::unexpected(bytes.error());
        out.commands.emplace_back(ble::WriteCommand{req.chr, std::move(*bytes), req.with_response()});
        return json::Value(json::object({{"sent", true}}));
    });
}

// The trimmed text is checked for emptiness, then byte length, then value count, all before the
// session is touched. A note with 49 values is refused at the third check.
RouteResult api_note(Studio& studio, const TextReq& req) {
    const std::string_view text = text::trim(req.text);
    if (text.empty()) return refusal("The note is empty.");
    if (text.size() > NOTE_MOST_BYTES) return refusal(NOTE_TOO_LONG);
    auto values = note_values(text);
    if (values.size() > NOTE_MOST_VALUES)
        return refusal("A note carries at most 48 values: one for each number the display shows.");
    // Keys that are no field are said in the answer only: the note is kept and published as typed.
    std::string not_fields;
    // When the registry fails to load, unknown keys are not checked and no "no_field" is added.
    if (const auto loaded = studio.registry(); loaded->registry())
        not_fields = keys_not_fields(values, loaded->registry()->bundle.fields);
    RouteResult answer = studio.act([&](Session& session, Outbox& out) {
        return session.append_note(std::string(text), std::move(values), req.at, out.events);
    });
    // "no_field" is added only to a successful answer, and only when some key matched no field.
    if (answer && !not_fields.empty()) answer->as_object().set("no_field", std::move(not_fields));
    return answer;
}

RouteResult api_confirm(Studio& studio, const ConfirmReq& req) {
    return studio.act([&](Session& session, Outbox& out) -> RouteResult {
        if (auto refused = needs_recording_for_confirm(session)) return refusal(*refused);
        // A bad marked moment is refused before the field's live value is looked up.
        const auto t = session.marked_time(req.at);
        if (!t) return std::unexpected(t.error());
        const OpenSource& source = *session.source;
        auto live = source.live_values.find(req.field);
        if (live == source.live_values.end())
            return std::unexpected("No value for '" + req.field + "' has been decoded yet.");
        // A marked moment is confirmed with what was shown then.
        double shown = live->second;
        if (req.at) {
            const std::optional<double> then = source.shown_at(req.field, *t);
            if (!then) return std::unexpected("No value for '" + req.field + "' was shown at the marked moment.");
            shown = *then;
        }
        const Verdict verdict = confirm_verdict(req.wrong, req.console, shown);
        // A confirm made with no live source id records an empty id.
        capture::Confirm confirm{*t, source.live_source_id.value_or(""), req.field, shown, verdict.console, verdict.ok};
        return session.record_and_publish(std::move(confirm), out.events);
    });
}

RouteResult api_record_stop(Studio& studio) {
    // Sent first and always: a connected radio lets go of the device even when nothing records.
    studio.act([](Session&, Outbox& out) { out.commands.emplace_back(ble::DisconnectCommand{}); });
    return studio.stop_recording();
}

RouteResult set_note_withdrawn(Studio& studio, const NoteReq& req, bool withdraw) {
    // The write places are taken from the studio before studio.act, so the callback only has to
    // append and publish.
    const WritePlaces places = studio.write_places();
    return studio.act([&](Session& session, Outbox& out) {
        return session.set_note_withdrawn(req.t, req.text, withdraw, places, out.events);
    });
}

RouteResult api_note_withdraw(Studio& studio, const NoteReq& req) { return set_note_withdrawn(studio, req, true); }

RouteResult api_note_restore(Studio& studio, const NoteReq& req) { return set_note_withdrawn(studio, req, false); }

}  // namespace movra::studio
