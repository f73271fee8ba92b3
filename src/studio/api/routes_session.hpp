#pragma once
// The session's requests: choosing the source, starting a recording, writing to the connected
// device, notes, confirmations and series. Each handler is a plain function of the studio and
// its request record; add_session_routes puts them on their paths.

#include <expected>
#include <memory>
#include <string>

#include "ble/command.hpp"
#include "json/value.hpp"
#include "http/router.hpp"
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
// POST /api/note: what the device's display showed, with its numbers.
RouteResult api_note(Studio& studio, const TextReq& req);
// POST /api/confirm: whether a live value was right.
RouteResult api_confirm(Studio& studio, const ConfirmReq& req);
// POST /api/series: an expression over one stream of the source.
RouteResult api_series(Studio& studio, const SeriesReq& req);

// The radio commands of these routes go out through the studio's own sender.
void add_session_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender& radio);

}  // namespace movra::studio
