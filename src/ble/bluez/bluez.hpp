#pragma once
// The real radio on Linux: the BlueZ daemon over D-Bus.

#include <memory>

#include "ble/central.hpp"

namespace movra::ble {

// A central on the system bus, or on the bus DBUS_SYSTEM_BUS_ADDRESS names. It connects when the
// adapters are first asked for, and again after the bus connection is lost; a missing bus or
// daemon is reported then, as the D-Bus error's name and message.
std::unique_ptr<Central> make_bluez_central();

}  // namespace movra::ble
