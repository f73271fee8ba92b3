/*
 * Turns one capture file into the SimulatedDevice the simulated radio serves, and works out the
 * waits between replayed events. load_simulated_device walks the capture's lines once.
 * Advertisement packets become adverts, and read and notification packets become the values a
 * connection answers with, each kept with its recorded time. The GATT table comes from the header
 * when it has one and is otherwise pieced together from the packets; either way it leaves sorted
 * by UUID.
 */
#include "text/hex.hpp"
#include "ble/simulated_device.hpp"

#include <algorithm>
#include <variant>

#include "ble/simulated.hpp"
#include "capture/helpers.hpp"
#include "capture/read.hpp"

namespace movra::ble {
namespace {

using capture::PacketKind;

// Unknown property names add nothing, and a name given twice sets the same bit.
std::uint8_t property_bits(const std::vector<std::string>& names) {
    std::uint8_t bits = 0;
    for (const auto& name : names) {
        if (name == "read") bits |= PROP_READ;
        if (name == "write") bits |= PROP_WRITE;
        if (name == "write_without_response") bits |= PROP_WRITE_WITHOUT_RESPONSE;
        if (name == "notify") bits |= PROP_NOTIFY;
        if (name == "indicate") bits |= PROP_INDICATE;
    }
    return bits;
}

// The header's company id must be exactly two bytes, high byte first: "0059" gives 0x0059.
std::optional<std::uint16_t> company_of(const std::string& text) {
    auto bytes = text::hex_decode(text);
    if (!bytes || bytes->size() != 2) return std::nullopt;
    return static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
}

void sort_gatt(std::vector<ServiceInfo>& gatt) {
    std::sort(gatt.begin(), gatt.end(), [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
    for (auto& service : gatt) {
        std::sort(service.characteristics.begin(), service.characteristics.end(),
                  [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
    }
}

// Without a recorded table: one service holding every characteristic the packets use.
std::vector<ServiceInfo> gatt_from_packets(const std::vector<capture::Line>& lines, const std::vector<Uuid>& services) {
    // Every characteristic goes under the first advertised service, or under base_uuid(0xfff0)
    // when the header names none.
    Uuid service_uuid = services.empty() ? base_uuid(0xfff0) : services.front();
    // A map, so characteristics come out ascending and a UUID seen in many packets is listed once
    // with the union of its packets' kinds: a read and a notification give PROP_READ |
    // PROP_NOTIFY.
    std::map<Uuid, std::uint8_t> used;
    for (const auto& line : lines) {
        const auto* packet = std::get_if<capture::Packet>(&line);
        if (!packet || !packet->chr) continue;
        auto uuid = parse_uuid(*packet->chr);
        if (!uuid) continue;
        switch (packet->kind) {
            case PacketKind::Notify: used[*uuid] |= PROP_NOTIFY; break;
            case PacketKind::Read: used[*uuid] |= PROP_READ; break;
            case PacketKind::Write: used[*uuid] |= PROP_WRITE; break;
            case PacketKind::Adv: break;
        }
    }
    if (used.empty()) return {};
    ServiceInfo service{.uuid = service_uuid};
    for (const auto& [uuid, bits] : used) {
        service.characteristics.push_back({.uuid = uuid, .service = service_uuid, .properties = bits});
    }
    return {service};
}

}  // namespace

std::expected<SimulatedDevice, std::string> load_simulated_device(const std::filesystem::path& path) {
    auto lines = capture::read_capture(path);
    if (!lines) return std::unexpected(lines.error());
    const auto& header = std::get<capture::Header>(lines->front());

    SimulatedDevice device;
    device.address = simulated_address(path.filename().string());
    device.name = header.device.name;
    if (header.device.company_id) device.company = company_of(*header.device.company_id);
    for (const auto& text : header.device.services) {
        if (auto uuid = parse_uuid(text)) device.services.push_back(*uuid);
    }

    bool has_reads_or_notifications = false;
    for (const auto& line : *lines) {
        const auto* packet = std::get_if<capture::Packet>(&line);
        if (!packet) continue;
        // Where the header leaves them out, the first packet carrying a name or an RSSI supplies
        // it; later ones never replace it.
        if (!device.name && packet->name) device.name = packet->name;
        if (!device.rssi && packet->rssi) device.rssi = packet->rssi;
        if (packet->kind == PacketKind::Adv) {
            SimulatedAdvert advert{.t = packet->t, .rssi = packet->rssi};
            if (packet->mfr) {
                auto mfr = text::hex_decode(*packet->mfr);
                if (mfr && mfr->size() >= 2) {
                    // Manufacturer data starts with the company id low byte first, unlike the
                    // header's: "5900aabb" gives company 0x0059 and payload aabb. The first such
                    // id becomes the device's company when the header gave none.
                    auto company = static_cast<std::uint16_t>((*mfr)[0] | (*mfr)[1] << 8);
                    advert.manufacturer[company] = Bytes(mfr->begin() + 2, mfr->end());
                    if (!device.company) device.company = company;
                }
            }
            for (const auto& [key, hex] : packet->service_data) {
                auto uuid = parse_uuid(key);
                auto bytes = text::hex_decode(hex);
                // A service-data entry whose key or hex does not parse is dropped alone; the rest
                // of the advert stays.
                if (uuid && bytes) advert.service_data.emplace_back(*uuid, std::move(*bytes));
            }
            // An advertisement with neither manufacturer nor service data is not replayed.
            if (!advert.manufacturer.empty() || !advert.service_data.empty()) device.adverts.push_back(std::move(advert));
            continue;
        }
        if (packet->kind != PacketKind::Notify && packet->kind != PacketKind::Read) continue;
        // Set before the checks below, so even a read or notification without a usable
        // characteristic or value makes the device connectable.
        has_reads_or_notifications = true;
        if (!packet->chr || !packet->data) continue;
        auto uuid = parse_uuid(*packet->chr);
        auto bytes = text::hex_decode(*packet->data);
        if (!uuid || !bytes) continue;
        // Reads and notifications of one characteristic are kept apart, each in file order.
        auto& values = packet->kind == PacketKind::Notify ? device.notifications[*uuid] : device.reads[*uuid];
        values.push_back({packet->t, std::move(*bytes)});
    }

    device.connectable = !header.gatt.empty() || has_reads_or_notifications;
    if (!header.gatt.empty()) {
        for (const auto& service : header.gatt) {
            auto service_uuid = parse_uuid(service.uuid);
            // A service whose UUID does not parse is dropped with all its characteristics; a
            // characteristic whose UUID does not parse is dropped alone.
            if (!service_uuid) continue;
            ServiceInfo info{.uuid = *service_uuid};
            for (const auto& chr : service.characteristics) {
                auto chr_uuid = parse_uuid(chr.uuid);
                if (!chr_uuid) continue;
                info.characteristics.push_back(
                    {.uuid = *chr_uuid, .service = *service_uuid, .properties = property_bits(chr.properties)});
            }
            device.gatt.push_back(std::move(info));
        }
    } else if (device.connectable) {
        device.gatt = gatt_from_packets(*lines, device.services);
    }
    // Sorting here covers both sources, overriding the header's own order.
    sort_gatt(device.gatt);
    return device;
}

// Example: times 0, 100 and 400 give gaps 100 and 300, then (400 - 0) / 2 = 200 before the loop
// restarts. A time earlier than the one before gives a gap of 0 instead of wrapping round. A
// single time gives one gap of a second; no times give no gaps.
std::vector<std::uint64_t> replay_gaps(const std::vector<std::uint64_t>& times) {
    constexpr std::uint64_t SECOND = 1000;
    std::vector<std::uint64_t> gaps;
    if (times.empty()) return gaps;
    for (std::size_t i = 0; i + 1 < times.size(); ++i) {
        gaps.push_back(times[i + 1] > times[i] ? times[i + 1] - times[i] : 0);
    }
    std::uint64_t span = times.back() > times.front() ? times.back() - times.front() : 0;
    // A loop whose times are all equal would replay without pause: give it a second.
    gaps.push_back(span == 0 ? SECOND : span / (times.size() - 1));
    return gaps;
}

}  // namespace movra::ble
