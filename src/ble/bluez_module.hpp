#pragma once
// The real radio as a module of its own (movra-bluez.so): the BlueZ code and the D-Bus libraries it
// needs are loaded only when the radio first asks for the adapters, on the radio's own thread, so
// that a start (and a start with simulated devices, which never asks) maps none of them.

#include <filesystem>
#include <memory>
#include <vector>

#include "ble/central.hpp"

namespace movra::ble {

inline constexpr const char* bluez_module_file = "movra-bluez.so";

// The module's entry point, by this name: a new BlueZ central, owned by the caller.
inline constexpr const char* bluez_entry_name = "movra_bluez_central";
using BluezEntry = Central* (*)();

// A central that loads the module from the first of `paths` that exists when the adapters are
// first asked for, then hands every call to the module's central. While the module cannot be had
// each call tries again and fails with why: "no Bluetooth module at {path} {path}...", the
// loader's own message, or "{path} has no movra_bluez_central".
std::unique_ptr<Central> make_bluez_module_central(std::vector<std::filesystem::path> paths);

}  // namespace movra::ble
