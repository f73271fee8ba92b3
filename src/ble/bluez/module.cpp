// The BlueZ module's entry point: the program loads this module only when it needs the real radio,
// so that D-Bus and its libraries are mapped then and not at start.

#include "ble/bluez/bluez.hpp"
#include "ble/bluez_module.hpp"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) movra::ble::Central* movra_bluez_central() {
    return movra::ble::make_bluez_central().release();
}

// The entry point has the type the program calls it through.
static_assert(std::is_same_v<decltype(&movra_bluez_central), movra::ble::BluezEntry>);
