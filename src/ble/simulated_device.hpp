#pragma once
// One simulated device as its capture file describes it: what it advertises, its GATT table, the
// values its reads answer and the notifications it sends, with their recorded times.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.hpp"

namespace movra::ble {

struct SimulatedAdvert {
    std::uint64_t t = 0;
    std::optional<std::int16_t> rssi;
    std::map<std::uint16_t, Bytes> manufacturer;
    std::vector<std::pair<Uuid, Bytes>> service_data;
};

struct SimulatedValue {
    std::uint64_t t = 0;
    Bytes bytes;
};

struct SimulatedDevice {
    Address address{};
    std::optional<std::string> name;
    std::optional<std::uint16_t> company;
    std::vector<Uuid> services;
    std::optional<std::int16_t> rssi;
    // A device that takes connections: its capture has a GATT table, reads or notifications.
    bool connectable = false;
    // Replayed in a loop when the device only broadcasts.
    std::vector<SimulatedAdvert> adverts;
    // Ascending by UUID, characteristics too.
    std::vector<ServiceInfo> gatt;
    std::map<Uuid, std::vector<SimulatedValue>> reads;
    std::map<Uuid, std::vector<SimulatedValue>> notifications;
};

// The device of one capture file, or "{path}: {message}".
std::expected<SimulatedDevice, std::string> load_simulated_device(const std::filesystem::path& path);

// Milliseconds to wait after each of the given recorded times before the next, looping: the
// recorded spacing, and after the last the mean spacing (a second when there is none).
std::vector<std::uint64_t> replay_gaps(const std::vector<std::uint64_t>& times);

}  // namespace movra::ble
