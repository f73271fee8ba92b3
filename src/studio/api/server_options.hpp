#pragma once
// What the app hands the service at start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace movra::studio {

class RegistryCache;

inline constexpr std::uint16_t DEFAULT_PORT = 4747;

struct ServerOptions {
    std::filesystem::path registry;
    std::filesystem::path captures;
    std::optional<std::filesystem::path> capture;  // a capture to open as the source at start
    std::uint16_t port = DEFAULT_PORT;
    // When `port` is taken: a port the system chooses, else the start fails.
    bool port_fallback = true;
    // A folder of capture files played as the devices in range, in place of the platform's radio.
    std::optional<std::filesystem::path> devices;
    // The demo's fleet folder when the program runs the demo (its devices are then `devices`): its
    // recordings are listed as the demo's, read-only, and its devices' displays are said.
    std::optional<std::filesystem::path> demo;
    // Whether the page asks the project's release feed for a newer version (once per start).
    bool update_check = true;
    // Where the BlueZ module is looked for when the platform's radio is used, first found loaded.
    std::vector<std::filesystem::path> bluez_module;
    // The cache of `registry` whose load start-up checked, so that the service starts with that
    // load instead of reading the folder again; none: the service makes its own.
    std::shared_ptr<RegistryCache> registry_cache;
};

}  // namespace movra::studio
