#pragma once
// The program's own thin layer over a Central: advertisement reports, a cache of what the
// platform knows of each peripheral, the connection walk, writes, and the two text forms of
// Bluetooth identities that the rest of the system uses.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ble/central.hpp"
#include "capture/line.hpp"

namespace movra::ble {

// The four-digit form for a UUID on the Bluetooth base, else the 36-character text.
std::string short_uuid(const Uuid& uuid);
// "AA:BB:CC:DD:EE:FF", bytes in the order given.
std::string address_text(const Address& address);

struct Advert {
    std::string id;
    Bytes mfr;  // company id little-endian, then the payload; empty when none
    std::vector<std::string> services;
    std::optional<std::string> name;
    std::map<std::string, Bytes> service_data;
    std::optional<std::int16_t> rssi;
    // Another part of an advertisement an advert before it came from (its service data after its
    // manufacturer data, a second company's data): the device was heard once for them all.
    bool continues = false;
    friend bool operator==(const Advert&, const Advert&) = default;
};

struct PeripheralInfo {
    std::vector<std::string> services;
    std::optional<std::string> name;
    std::optional<std::int16_t> rssi;
    friend bool operator==(const PeripheralInfo&, const PeripheralInfo&) = default;
};

struct Connection {
    std::shared_ptr<Peripheral> peripheral;
    std::vector<capture::GattService> services;
    std::vector<std::pair<std::string, Bytes>> reads;
    std::vector<std::string> subscribed;
    std::shared_ptr<Stream<Notification>> notifications;
};

}  // namespace movra::ble
