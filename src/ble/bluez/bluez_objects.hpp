#pragma once
// What the BlueZ daemon publishes about its objects, kept as plain records. The D-Bus thread
// reads the daemon's property maps into these (see bluez_objects.cpp); everything else works on
// the records only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sdbus-c++/Types.h>

#include "ble/central.hpp"

namespace movra::ble {

inline constexpr const char* BLUEZ_SERVICE = "org.bluez";
inline constexpr const char* ADAPTER_INTERFACE = "org.bluez.Adapter1";
inline constexpr const char* DEVICE_INTERFACE = "org.bluez.Device1";
inline constexpr const char* GATT_SERVICE_INTERFACE = "org.bluez.GattService1";
inline constexpr const char* GATT_CHARACTERISTIC_INTERFACE = "org.bluez.GattCharacteristic1";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, PropertyMap>;

// An adapter is known by its path alone.
struct AdapterRecord {};

// The advertised properties that become adapter events, in the order their events are sent.
enum class Advertised { Rssi, Uuids, ServiceData, ManufacturerData };

struct DeviceRecord {
    std::optional<Address> address;
    std::optional<std::string> name;
    std::optional<std::string> alias;
    std::optional<std::int16_t> rssi;
    std::vector<Uuid> uuids;
    std::map<std::uint16_t, Bytes> manufacturer_data;
    std::vector<std::pair<Uuid, Bytes>> service_data;
    bool connected = false;
    bool services_resolved = false;
};

struct ServiceRecord {
    std::optional<Uuid> uuid;
    std::string device;  // object path
};

struct CharacteristicRecord {
    std::optional<Uuid> uuid;
    std::string service;  // object path
    std::uint8_t properties = 0;
};

// One object path with the interfaces this program reads.
struct ObjectRecord {
    std::optional<AdapterRecord> adapter;
    std::optional<DeviceRecord> device;
    std::optional<ServiceRecord> service;
    std::optional<CharacteristicRecord> characteristic;
    bool empty() const { return !adapter && !device && !service && !characteristic; }
};

// "AA:BB:CC:DD:EE:FF" (either case) into bytes in written order.
std::optional<Address> parse_address(std::string_view text);
// GATT flag words ("read", "write-without-response", ...) into property bits; others are ignored.
std::uint8_t flag_bits(const std::vector<std::string>& flags);
// True when a device's alias is the default BlueZ gives a nameless device: its address with dashes.
bool is_default_alias(const std::string& alias, const Address& address);

// Applies one interface's properties to the record (adding the interface when it is new) and
// answers which advertised device properties were among them. Values of an unexpected type are
// skipped, as if the property were absent.
std::vector<Advertised> apply_properties(ObjectRecord& object, const std::string& interface,
                                         const PropertyMap& properties);
// Drops invalidated properties of one interface.
void invalidate_properties(ObjectRecord& object, const std::string& interface,
                           const std::vector<std::string>& names);
// Removes one interface from the record.
void remove_interface(ObjectRecord& object, const std::string& interface);

// The adapter event for one advertised property of a device with a known address.
AdapterEvent advertised_event(const DeviceRecord& device, Advertised property);

}  // namespace movra::ble
