#pragma once
// The routes that read the session and its source: the state, the registry's tables that already
// decode the source, the solver and a series of one expression. Handlers are plain functions; the
// route table puts them on their paths.

#include <expected>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "json/value.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// GET /api/state: {"radio", "registry", "session", "update_check", "version"} as JSON; never fails. The
// registry's part is the text made once per load of the registry.
http::Reply api_state(Studio& studio);

// GET /api/draft: the open source's draft table text and its number, {"draft", "draft_version"}
// (both null without one). The state answers only the number: a page asks for the text when it
// changes.
json::Value api_draft(Studio& studio);

// GET /api/similar: the registry's tables that decode the open source, with their file texts.
std::expected<json::Value, std::string> api_similar(Studio& studio);

// POST /api/solve: the best expressions per noted key over one stream of the open source.
std::expected<json::Value, std::string> api_solve(Studio& studio, const StreamReq& request);

// POST /api/series: an expression over one stream of the source.
std::expected<json::Value, std::string> api_series(Studio& studio, const SeriesReq& req);

}  // namespace movra::studio
