/*
 * Builds a Connection from a Peripheral and uses it. connect_device brings the link up, then walks
 * services and characteristics in ascending UUID order. It records each one as a
 * capture::GattService with its property names and collects the reads and subscriptions that
 * succeed. write_characteristic finds a characteristic by its UUID text and picks a write type
 * from its properties. disconnect_device takes the link down and closes the notification stream.
 */
#include "ble/connection.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace movra::ble {
namespace {

struct PropertyName {
    std::uint8_t bit;
    const char* name;
};
// Listed in output order, not bit order: write (0x08) comes before write_without_response (0x04),
// so 0x1A gives read, write, notify.
constexpr PropertyName PROPERTY_NAMES[] = {
    {PROP_READ, "read"},
    {PROP_WRITE, "write"},
    {PROP_WRITE_WITHOUT_RESPONSE, "write_without_response"},
    {PROP_NOTIFY, "notify"},
    {PROP_INDICATE, "indicate"},
};

bool by_uuid(const ServiceInfo& a, const ServiceInfo& b) { return a.uuid < b.uuid; }
// Two services may hold the same characteristic UUID; the service UUID breaks the tie so the order
// is total.
bool by_uuid_then_service(const CharacteristicInfo& a, const CharacteristicInfo& b) {
    if (a.uuid != b.uuid) return a.uuid < b.uuid;
    return a.service < b.service;
}

}  // namespace

std::vector<CharacteristicInfo> Peripheral::characteristics() {
    std::vector<CharacteristicInfo> all;
    for (const ServiceInfo& service : services()) {
        all.insert(all.end(), service.characteristics.begin(), service.characteristics.end());
    }
    std::stable_sort(all.begin(), all.end(), by_uuid_then_service);
    return all;
}

std::vector<std::string> property_names(std::uint8_t properties) {
    std::vector<std::string> names;
    for (const auto& [bit, name] : PROPERTY_NAMES) {
        if (properties & bit) names.emplace_back(name);
    }
    return names;
}

std::expected<Connection, std::string> connect_device(std::shared_ptr<Peripheral> peripheral) {
    if (auto connected = peripheral->connect(); !connected) {
        return std::unexpected(fmt::format("could not connect: {}", connected.error().text));
    }
    // From here the link is up: a failure takes it down again, so no half-made connection stays.
    auto fail = [&](std::string message) -> std::expected<Connection, std::string> {
        (void)peripheral->disconnect();
        return std::unexpected(std::move(message));
    };
    if (auto discovered = peripheral->discover_services(); !discovered) {
        return fail(fmt::format("could not list the services: {}", discovered.error().text));
    }
    auto notifications = peripheral->notifications();
    if (!notifications) return fail(fmt::format("notifications: {}", notifications.error().text));

    Connection connection{.peripheral = peripheral, .notifications = std::move(*notifications)};
    // A backend may hand back a null stream; a fresh one stands in so later code can use
    // connection.notifications without checking it.
    if (!connection.notifications) connection.notifications = std::make_shared<Stream<Notification>>();
    // The walk order is ascending by UUID whatever order the platform lists things in.
    std::vector<ServiceInfo> services = peripheral->services();
    std::stable_sort(services.begin(), services.end(), by_uuid);
    for (ServiceInfo& service : services) {
        // Within one service, characteristics are ordered by UUID alone.
        std::stable_sort(service.characteristics.begin(), service.characteristics.end(),
                         [](const CharacteristicInfo& a, const CharacteristicInfo& b) { return a.uuid < b.uuid; });
        // A UUID on the Bluetooth base is recorded in its four-digit form, e.g.
        // "0000180d-0000-1000-8000-00805f9b34fb" becomes "180d".
        capture::GattService gatt{.uuid = short_uuid(service.uuid)};
        for (const CharacteristicInfo& chr : service.characteristics) {
            std::string text = short_uuid(chr.uuid);
            gatt.characteristics.push_back({.uuid = text, .properties = property_names(chr.properties)});
            if (chr.properties & PROP_READ) {
                // A failed read is skipped silently; the characteristic still appears in gatt,
                // just without a value in reads.
                if (auto value = peripheral->read(chr)) connection.reads.emplace_back(text, std::move(*value));
            }
            if (chr.properties & (PROP_NOTIFY | PROP_INDICATE)) {
                // A failed subscription likewise only leaves the UUID out of subscribed.
                if (peripheral->subscribe(chr)) connection.subscribed.push_back(text);
            }
        }
        connection.services.push_back(std::move(gatt));
    }
    return connection;
}

std::expected<void, std::string> write_characteristic(Connection& connection, const std::string& chr,
                                                      std::span<const std::uint8_t> data, bool with_response) {
    // The search runs over the list sorted by UUID, then service. When two services share a UUID,
    // the one with the lower service UUID is written.
    const std::vector<CharacteristicInfo> all = connection.peripheral->characteristics();
    auto target = std::find_if(all.begin(), all.end(), [&](const CharacteristicInfo& c) {
        // Plain string comparison, so the text must match the case that short_uuid or uuid_text
        // produce.
        return short_uuid(c.uuid) == chr || uuid_text(c.uuid) == chr;
    });
    if (target == all.end()) return std::unexpected(fmt::format("the device has no characteristic {}", chr));
    bool can_write = target->properties & PROP_WRITE;
    bool can_write_without = target->properties & PROP_WRITE_WITHOUT_RESPONSE;
    if (!can_write && !can_write_without) {
        return std::unexpected(fmt::format("characteristic {} cannot be written", chr));
    }
    // The asked type is used when the characteristic allows it, else the other. For example,
    // with_response on a characteristic with only 0x04 writes without response, and the reverse.
    WriteType type = with_response ? (can_write ? WriteType::WithResponse : WriteType::WithoutResponse)
                                   : (can_write_without ? WriteType::WithoutResponse : WriteType::WithResponse);
    Bytes bytes(data.begin(), data.end());
    if (auto written = connection.peripheral->write(*target, bytes, type); !written) {
        return std::unexpected(fmt::format("write failed: {}", written.error().text));
    }
    return {};
}

void disconnect_device(Connection& connection) {
    // Both steps are guarded, so a Connection with no peripheral or no stream can still be passed.
    if (connection.peripheral) (void)connection.peripheral->disconnect();
    if (connection.notifications) connection.notifications->close();
}

}  // namespace movra::ble
