/*
 * Holds capture content to size limits. It shortens text at a UTF-8 boundary, trims a recorded
 * GATT table to the allowed counts, UUID lengths and property names, and tells whether every field
 * of a packet fits.
 */
#include "capture/bounds.hpp"

#include <array>
#include <string>

namespace movra::capture {

std::string_view cut_utf8(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text;
    std::size_t end = most;
    // A continuation byte is no code point's start: back off to the one it continues.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::vector<GattService> bounded_gatt(std::vector<GattService> gatt) {
    static constexpr std::array<std::string_view, 5> PROPERTIES = {"read", "write", "write_without_response", "notify",
                                                                   "indicate"};
    std::vector<GattService> kept;
    std::size_t characteristics = 0;
    // The characteristic limit counts across all services: once reached, later services are still
    // kept, up to the service limit, but empty.
    for (GattService& service : gatt) {
        if (kept.size() == GATT_SERVICES_MOST) break;
        if (service.uuid.size() > UUID_TEXT_MOST) continue;
        GattService bounded{std::move(service.uuid), {}};
        for (GattCharacteristic& chr : service.characteristics) {
            if (characteristics == GATT_CHARACTERISTICS_MOST) break;
            if (chr.uuid.size() > UUID_TEXT_MOST) continue;
            GattCharacteristic c{std::move(chr.uuid), {}};
            // Only known property names survive, in this list's order and each once however often
            // recorded.
            for (const std::string_view word : PROPERTIES)
                for (const std::string& said : chr.properties)
                    if (said == word) {
                        c.properties.emplace_back(word);
                        break;
                    }
            bounded.characteristics.push_back(std::move(c));
            ++characteristics;
        }
        kept.push_back(std::move(bounded));
    }
    return kept;
}

bool within_bounds(const Packet& packet) {
    if (packet.name && packet.name->size() > NAME_MOST_BYTES) return false;
    if (packet.chr && packet.chr->size() > UUID_TEXT_MOST) return false;
    // Values and advert data are hex text, two characters per byte, hence the doubled limits;
    // manufacturer and service data share one total, their UUID keys not counted.
    if (packet.data && packet.data->size() > 2 * VALUE_MOST_BYTES) return false;
    if (packet.service_data.size() > SERVICE_DATA_MOST) return false;
    std::size_t advert_hex = packet.mfr ? packet.mfr->size() : 0;
    for (const auto& [uuid, hex] : packet.service_data) {
        if (uuid.size() > UUID_TEXT_MOST) return false;
        advert_hex += hex.size();
    }
    return advert_hex <= 2 * ADVERT_DATA_MOST_BYTES;
}

}  // namespace movra::capture
