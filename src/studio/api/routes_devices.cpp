/*
 * Answers GET /api/devices with the studio's list of devices in range, sent as a JSON reply.
 */
#include "studio/api/routes_devices.hpp"

#include "http/extract.hpp"
#include "http/message.hpp"

namespace movra::studio {

json::Value api_devices(Studio& studio) { return studio.devices_json(); }

void add_devices_routes(http::Router& router, const std::shared_ptr<Studio>& studio, const ble::CommandSender&) {
    // The handler holds its own copy of the shared pointer, so the studio stays alive for as long
    // as the router keeps the route.
    router.add("GET", "/api/devices",
               http::plain_route([studio] { return http::Answer(http::reply_json(api_devices(*studio))); }));
}

}  // namespace movra::studio
