/*
 * Converts between the 16-byte Uuid and its text forms, builds UUIDs from 16-bit values on the
 * Bluetooth base UUID, and formats addresses. Short forms are read and written against that one
 * base, so parse_uuid("2acc"), base_uuid(0x2acc) and short_uuid agree.
 */
#include <cstdio>

#include "ble/central.hpp"
#include "ble/layer.hpp"
#include "text/ascii.hpp"

namespace movra::ble {
namespace {

// The Bluetooth base UUID; a 16-bit value goes in bytes 2 and 3, big-endian.
constexpr std::array<std::uint8_t, 16> BASE = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb};

}  // namespace

std::string uuid_text(const Uuid& uuid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[uuid.bytes[i] >> 4]);
        out.push_back(digits[uuid.bytes[i] & 0xf]);
    }
    return out;
}

Uuid base_uuid(std::uint16_t value) {
    Uuid uuid{BASE};
    uuid.bytes[2] = static_cast<std::uint8_t>(value >> 8);
    uuid.bytes[3] = static_cast<std::uint8_t>(value & 0xff);
    return uuid;
}

// Four hex digits fill bytes 2 and 3, eight fill bytes 0 to 3, both on the base; 36 characters
// need dashes at 8, 13, 18 and 23 and fill all sixteen bytes.
std::optional<Uuid> parse_uuid(std::string_view text) {
    Uuid uuid{BASE};
    std::size_t start = 0;
    if (text.size() == 4) {
        start = 2;
    } else if (text.size() == 8) {
        start = 0;
    } else if (text.size() == 36) {
        if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
    } else {
        return std::nullopt;
    }
    std::size_t byte = start;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // Stepping over a dash before reading the next pair is what lands the 36-character form on
        // its 16 bytes.
        if (text[i] == '-') ++i;
        const auto high = movra::text::hex_digit_value(text[i]);
        const auto low = i + 1 < text.size() ? movra::text::hex_digit_value(text[i + 1]) : std::nullopt;
        if (!high || !low) return std::nullopt;
        uuid.bytes[byte++] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return uuid;
}

std::string short_uuid(const Uuid& uuid) {
    std::string full = uuid_text(uuid);
    bool on_base = true;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 2 || i == 3) continue;
        if (uuid.bytes[i] != BASE[i]) on_base = false;
    }
    // Text positions 4 to 7 are bytes 2 and 3, so a base UUID shortens to e.g. "2acc"; one
    // differing from the base in bytes 0 or 1 stays in full.
    return on_base ? full.substr(4, 4) : full;
}

std::string address_text(const Address& address) {
    // Six upper-case pairs and five colons are 17 characters; the 18th holds the terminating null.
    char out[18];
    std::snprintf(out, sizeof out, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    return out;
}

}  // namespace movra::ble
