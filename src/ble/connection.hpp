#pragma once
// A connection to one peripheral: the walk that discovers, reads and subscribes, writes to one
// characteristic, and the disconnect.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ble/central.hpp"
#include "ble/layer.hpp"

namespace movra::ble {

// The property names of the bits that matter, in the order "read", "write",
// "write_without_response", "notify", "indicate".
std::vector<std::string> property_names(std::uint8_t properties);

// Connects, discovers, takes the notification stream, then walks every characteristic: reads the
// readable ones and subscribes to those that notify or indicate. A failed read or subscription
// is left out; a failure after the link came up disconnects again before it is returned.
std::expected<Connection, std::string> connect_device(std::shared_ptr<Peripheral> peripheral);

// `chr` is a short or full UUID text, compared exactly.
std::expected<void, std::string> write_characteristic(Connection& connection, const std::string& chr,
                                                      std::span<const std::uint8_t> data, bool with_response);

// Disconnects (a failure is dropped) and stops listening to the notifications.
void disconnect_device(Connection& connection);

}  // namespace movra::ble
