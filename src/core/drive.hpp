#pragma once
// The fixed order in which an owner that connects to a device drives a core before handing it
// that device's notifications: a synthetic advertisement, the choice of every connectable source
// it made appear, then the connection notice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core.hpp"

namespace movra::core {

struct ConnectedDevice {
    std::string device_id;              // "live" in the studio, "capture" in the capture check
    std::vector<std::string> services;  // advertised services, then the GATT services' UUIDs
    std::optional<std::string> name;
    std::uint64_t t = 0;
};

// Every event of the three steps, in the order they arose: those of the advertisement, then
// those of each choice (the start frames to write are in their Connect events). Notifications
// then go to Core::on_notify with the same device id.
Events drive_connected(Core& core, const ConnectedDevice& device);

}  // namespace movra::core
