#pragma once
// The session's requests: choosing the source, starting a recording, writing to the connected
// device, notes, confirmations and series. Each handler is a plain function of the studio and
// its request record; the route table puts them on their paths.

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
// POST /api/note: what the device's display showed, with its numbers.
RouteResult api_note(Studio& studio, const TextReq& req);
// POST /api/confirm: whether a live value was right.
RouteResult api_confirm(Studio& studio, const ConfirmReq& req);
// POST /api/series: an expression over one stream of the source.
RouteResult api_series(Studio& studio, const SeriesReq& req);

}  // namespace movra::studio
