#pragma once
// What the program asks of a Bluetooth LE central, and nothing more. Backends: a scripted fake
// for tests, the simulated radio that replays capture files, and BlueZ over D-Bus. Calls block
// until the platform answers; streams are pushed from the backend's own thread.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ble/stream.hpp"

namespace movra::ble {

using Bytes = std::vector<std::uint8_t>;
// A peripheral's address, bytes in written order ("AA:BB:..." is {0xAA, 0xBB, ...}).
using Address = std::array<std::uint8_t, 6>;

// A 128-bit UUID, most significant byte first, so ordering the bytes orders the texts.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The platform's failure, with its display text.
struct PlatformError {
    std::string text;
};

// Characteristic property bits as GATT defines them.
inline constexpr std::uint8_t PROP_READ = 0x02;
inline constexpr std::uint8_t PROP_WRITE_WITHOUT_RESPONSE = 0x04;
inline constexpr std::uint8_t PROP_WRITE = 0x08;
inline constexpr std::uint8_t PROP_NOTIFY = 0x10;
inline constexpr std::uint8_t PROP_INDICATE = 0x20;

struct ManufacturerDataEvent {
    std::map<std::uint16_t, Bytes> data;  // company id -> payload
};
struct ServiceDataEvent {
    std::vector<std::pair<Uuid, Bytes>> data;
};
struct ServicesEvent {
    std::vector<Uuid> services;
};
struct RssiEvent {
    std::int16_t rssi = 0;
};
struct OtherEvent {};

struct AdapterEvent {
    Address address{};
    std::variant<ManufacturerDataEvent, ServiceDataEvent, ServicesEvent, RssiEvent, OtherEvent> kind;
    // Another part of the advertisement the event before it (of the same address) was a part of:
    // one advertisement heard once, whatever parts it carries.
    bool continues = false;
};

struct PeripheralProperties {
    // Two optional names; the first present is the peripheral's name.
    std::optional<std::string> name;
    std::optional<std::string> local_name;
    std::optional<std::int16_t> rssi;
    std::vector<Uuid> services;
};

struct CharacteristicInfo {
    Uuid uuid;
    Uuid service;
    std::uint8_t properties = 0;
};

struct ServiceInfo {
    Uuid uuid;
    std::vector<CharacteristicInfo> characteristics;  // ascending by UUID
};

struct Notification {
    Uuid characteristic;
    Bytes value;
};

enum class WriteType { WithResponse, WithoutResponse };

template <class T>
using PlatformResult = std::expected<T, PlatformError>;

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual Address address() const = 0;
    // Nothing when the platform knows no properties.
    virtual PlatformResult<std::optional<PeripheralProperties>> properties() = 0;
    virtual PlatformResult<void> connect() = 0;
    virtual PlatformResult<void> disconnect() = 0;
    virtual PlatformResult<void> discover_services() = 0;
    // Ascending by service UUID, each with its characteristics ascending by UUID.
    virtual std::vector<ServiceInfo> services() = 0;
    // Every characteristic of services(), ascending by UUID, then by its service's UUID.
    std::vector<CharacteristicInfo> characteristics();
    virtual PlatformResult<Bytes> read(const CharacteristicInfo& chr) = 0;
    virtual PlatformResult<void> subscribe(const CharacteristicInfo& chr) = 0;
    // One stream per connection; it ends when the link is lost.
    virtual PlatformResult<std::shared_ptr<Stream<Notification>>> notifications() = 0;
    virtual PlatformResult<void> write(const CharacteristicInfo& chr, const Bytes& data, WriteType type) = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    // The adapter's events; the stream ends only when the platform ends it.
    virtual PlatformResult<std::shared_ptr<Stream<AdapterEvent>>> events() = 0;
    // Reports every device (no service filter).
    virtual PlatformResult<void> start_scan() = 0;
    virtual PlatformResult<void> stop_scan() = 0;
    virtual PlatformResult<std::vector<std::shared_ptr<Peripheral>>> peripherals() = 0;
    virtual PlatformResult<std::shared_ptr<Peripheral>> peripheral(const Address& address) = 0;
};

class Central {
public:
    virtual ~Central() = default;
    virtual PlatformResult<std::vector<std::shared_ptr<Adapter>>> adapters() = 0;
};

// "0000180d-0000-1000-8000-00805f9b34fb": lower-case, dashed.
std::string uuid_text(const Uuid& uuid);
// Reads the 36-character form (either case) or a 4- or 8-digit short form on the base UUID.
std::optional<Uuid> parse_uuid(std::string_view text);
// A 16-bit UUID on the Bluetooth base UUID.
Uuid base_uuid(std::uint16_t value);

}  // namespace movra::ble
