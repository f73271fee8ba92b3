/*
 * Translates the daemon's D-Bus property maps into the plain records declared in
 * bluez_objects.hpp. apply_properties picks a per-interface helper by interface name, and each
 * helper reads only the property names it knows, skipping any value of an unexpected type. Device
 * updates also answer which advertised properties arrived, in enum order, so that advertised_event
 * can turn each one into an adapter event. invalidate_properties and remove_interface take data
 * back out, one property or one interface at a time.
 */
#include "ble/bluez/bluez_objects.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <sdbus-c++/Error.h>

#include "ble/layer.hpp"
#include "text/hex.hpp"

namespace movra::ble {
namespace {

// The value of a property when it has the expected type.
template <class T>
std::optional<T> value_of(const sdbus::Variant& variant) {
    // The type is checked first, so a mismatch answers nullopt without an exception; the catch
    // covers get failing anyway.
    if (!variant.containsValueOfType<T>()) return std::nullopt;
    try {
        return variant.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

std::vector<Uuid> parse_uuids(const std::vector<std::string>& texts) {
    std::vector<Uuid> uuids;
    for (const auto& text : texts) {
        // Texts that fail to parse are dropped, so two texts with one malformed give a list of
        // one.
        if (auto uuid = parse_uuid(text)) uuids.push_back(*uuid);
    }
    return uuids;
}

std::optional<std::map<std::uint16_t, Bytes>> manufacturer_data(const sdbus::Variant& variant) {
    auto entries = value_of<std::map<std::uint16_t, sdbus::Variant>>(variant);
    if (!entries) return std::nullopt;
    std::map<std::uint16_t, Bytes> data;
    for (const auto& [company, payload] : *entries) {
        // A payload that is not a byte array drops only that company's entry; if every entry is
        // dropped the answer is an empty map, not nullopt, so the property still counts as
        // advertised.
        if (auto bytes = value_of<Bytes>(payload)) data[company] = std::move(*bytes);
    }
    return data;
}

std::optional<std::vector<std::pair<Uuid, Bytes>>> service_data(const sdbus::Variant& variant) {
    auto entries = value_of<std::map<std::string, sdbus::Variant>>(variant);
    if (!entries) return std::nullopt;
    std::vector<std::pair<Uuid, Bytes>> data;
    for (const auto& [text, payload] : *entries) {
        auto uuid = parse_uuid(text);
        auto bytes = value_of<Bytes>(payload);
        // A pair is kept only when both its UUID parses and its payload is bytes.
        if (uuid && bytes) data.emplace_back(*uuid, std::move(*bytes));
    }
    return data;
}

std::optional<std::string> object_path(const sdbus::Variant& variant) {
    if (auto path = value_of<sdbus::ObjectPath>(variant)) return std::string(*path);
    return std::nullopt;
}

std::vector<Advertised> apply_device(DeviceRecord& device, const PropertyMap& properties) {
    std::vector<Advertised> advertised;
    for (const auto& [name, variant] : properties) {
        // A malformed address text sets the address to nullopt rather than keeping the old one.
        // Address, Name, Alias, Connected and ServicesResolved change the record but are never
        // reported as advertised.
        if (name == "Address") {
            if (auto text = value_of<std::string>(variant)) device.address = parse_address(*text);
        } else if (name == "Name") {
            if (auto text = value_of<std::string>(variant)) device.name = std::move(*text);
        } else if (name == "Alias") {
            if (auto text = value_of<std::string>(variant)) device.alias = std::move(*text);
        } else if (name == "RSSI") {
            // Only a 16-bit signed value is taken; any other integer type leaves rssi as it was
            // and reports nothing.
            if (auto rssi = value_of<std::int16_t>(variant)) {
                device.rssi = *rssi;
                advertised.push_back(Advertised::Rssi);
            }
        } else if (name == "UUIDs") {
            if (auto texts = value_of<std::vector<std::string>>(variant)) {
                device.uuids = parse_uuids(*texts);
                advertised.push_back(Advertised::Uuids);
            }
        } else if (name == "ServiceData") {
            if (auto data = service_data(variant)) {
                device.service_data = std::move(*data);
                advertised.push_back(Advertised::ServiceData);
            }
        } else if (name == "ManufacturerData") {
            if (auto data = manufacturer_data(variant)) {
                device.manufacturer_data = std::move(*data);
                advertised.push_back(Advertised::ManufacturerData);
            }
        } else if (name == "Connected") {
            if (auto flag = value_of<bool>(variant)) device.connected = *flag;
        } else if (name == "ServicesResolved") {
            if (auto flag = value_of<bool>(variant)) device.services_resolved = *flag;
        }
    }
    // The property map iterates by name, giving ManufacturerData, RSSI, ServiceData, UUIDs;
    // sorting turns that into the enum order Rssi, Uuids, ServiceData, ManufacturerData.
    std::sort(advertised.begin(), advertised.end());
    return advertised;
}

void apply_service(ServiceRecord& service, const PropertyMap& properties) {
    if (auto it = properties.find("UUID"); it != properties.end()) {
        // A missing or mistyped key leaves the field as it was, while a UUID text that fails to
        // parse resets it to nullopt.
        if (auto text = value_of<std::string>(it->second)) service.uuid = parse_uuid(*text);
    }
    if (auto it = properties.find("Device"); it != properties.end()) {
        if (auto path = object_path(it->second)) service.device = std::move(*path);
    }
}

void apply_characteristic(CharacteristicRecord& chr, const PropertyMap& properties) {
    if (auto it = properties.find("UUID"); it != properties.end()) {
        if (auto text = value_of<std::string>(it->second)) chr.uuid = parse_uuid(*text);
    }
    if (auto it = properties.find("Service"); it != properties.end()) {
        if (auto path = object_path(it->second)) chr.service = std::move(*path);
    }
    if (auto it = properties.find("Flags"); it != properties.end()) {
        // The flags replace the earlier bits rather than adding to them.
        if (auto flags = value_of<std::vector<std::string>>(it->second)) chr.properties = flag_bits(*flags);
    }
}

}  // namespace

std::optional<Address> parse_address(std::string_view text) {
    // Seventeen characters are six two-digit groups and five separators: positions 2, 5, 8, 11 and
    // 14 must be colons, and the other twelve characters go to the hex decoder.
    if (text.size() != 17) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 3 == 2) {
            if (text[i] != ':') return std::nullopt;
        } else {
            digits.push_back(text[i]);
        }
    }
    auto bytes = text::hex_decode(digits);
    if (!bytes || bytes->size() != 6) return std::nullopt;
    Address address{};
    std::copy(bytes->begin(), bytes->end(), address.begin());
    return address;
}

std::uint8_t flag_bits(const std::vector<std::string>& flags) {
    // Each flag word is matched against every table entry, so an unknown word adds no bit and a
    // repeated word sets the same bit again.
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 5> BITS = {{
        {"read", PROP_READ},
        {"write-without-response", PROP_WRITE_WITHOUT_RESPONSE},
        {"write", PROP_WRITE},
        {"notify", PROP_NOTIFY},
        {"indicate", PROP_INDICATE},
    }};
    std::uint8_t bits = 0;
    for (const auto& flag : flags) {
        for (const auto& [word, bit] : BITS) {
            if (flag == word) bits |= bit;
        }
    }
    return bits;
}

bool is_default_alias(const std::string& alias, const Address& address) {
    std::string dashed = address_text(address);
    std::replace(dashed.begin(), dashed.end(), ':', '-');
    // Each alias character is upper-cased and compared with the dashed address text as it stands,
    // so a lower-case alias matches the upper-case characters of that text.
    return alias.size() == dashed.size() &&
           std::equal(alias.begin(), alias.end(), dashed.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

std::vector<Advertised> apply_properties(ObjectRecord& object, const std::string& interface,
                                         const PropertyMap& properties) {
    if (interface == ADAPTER_INTERFACE) {
        // An adapter carries no fields, so its properties are ignored and only its presence is
        // recorded.
        if (!object.adapter) object.adapter.emplace();
    } else if (interface == DEVICE_INTERFACE) {
        if (!object.device) object.device.emplace();
        return apply_device(*object.device, properties);
    } else if (interface == GATT_SERVICE_INTERFACE) {
        if (!object.service) object.service.emplace();
        apply_service(*object.service, properties);
    } else if (interface == GATT_CHARACTERISTIC_INTERFACE) {
        if (!object.characteristic) object.characteristic.emplace();
        apply_characteristic(*object.characteristic, properties);
    }
    // Only device updates report advertised properties; an unknown interface leaves the record
    // unchanged.
    return {};
}

void invalidate_properties(ObjectRecord& object, const std::string& interface,
                           const std::vector<std::string>& names) {
    // Only device properties are ever invalidated; Address, Connected and ServicesResolved are
    // kept even when named.
    if (interface != DEVICE_INTERFACE || !object.device) return;
    DeviceRecord& device = *object.device;
    for (const auto& name : names) {
        if (name == "Name") device.name.reset();
        if (name == "Alias") device.alias.reset();
        if (name == "RSSI") device.rssi.reset();
        if (name == "UUIDs") device.uuids.clear();
        if (name == "ManufacturerData") device.manufacturer_data.clear();
        if (name == "ServiceData") device.service_data.clear();
    }
}

void remove_interface(ObjectRecord& object, const std::string& interface) {
    // The record may be left empty(); deciding whether to forget the object is up to the caller.
    if (interface == ADAPTER_INTERFACE) object.adapter.reset();
    if (interface == DEVICE_INTERFACE) object.device.reset();
    if (interface == GATT_SERVICE_INTERFACE) object.service.reset();
    if (interface == GATT_CHARACTERISTIC_INTERFACE) object.characteristic.reset();
}

AdapterEvent advertised_event(const DeviceRecord& device, Advertised property) {
    // An unknown address becomes a default-constructed Address, and a missing RSSI is sent as 0.
    AdapterEvent event{.address = device.address.value_or(Address{}), .kind = OtherEvent{}};
    switch (property) {
        case Advertised::Rssi:
            event.kind = RssiEvent{device.rssi.value_or(0)};
            break;
        case Advertised::Uuids:
            event.kind = ServicesEvent{device.uuids};
            break;
        case Advertised::ServiceData:
            event.kind = ServiceDataEvent{device.service_data};
            break;
        case Advertised::ManufacturerData:
            event.kind = ManufacturerDataEvent{device.manufacturer_data};
            break;
    }
    return event;
}

}  // namespace movra::ble
