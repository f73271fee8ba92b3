#pragma once
// The routes that read: the state, the recordings folder, the open source's capture and its
// export, the end of a recording, the registry's tables that already decode the source, and the
// solver. Handlers are plain functions, registered by add_reads_routes.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ble/command.hpp"
#include "json/value.hpp"
#include "http/router.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The registry as the state shows it: {"fields", "tables"}, or with "error" when it does not load.
json::Value registry_state_json(const std::expected<registry::Registry, std::string>& registry);

// GET /api/state: {"radio", "registry", "session", "version"}; never fails.
json::Value api_state(Studio& studio);

// GET /api/similar: the registry's tables that decode the open source, with their file texts.
std::expected<json::Value, std::string> api_similar(Studio& studio);

// POST /api/solve: the best expressions per noted key over one stream of the open source.
std::expected<json::Value, std::string> api_solve(Studio& studio, const StreamReq& request);

void add_reads_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender& radio);

}  // namespace movra::studio
