/*
 * Declares the devices handler, which answers with the studio's devices as JSON, and the function
 * that adds its route.
 */
#pragma once
// GET /api/devices.

#include <memory>

#include "ble/command.hpp"
#include "json/value.hpp"
#include "http/router.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

json::Value api_devices(Studio& studio);

void add_devices_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender& radio);

}  // namespace movra::studio
