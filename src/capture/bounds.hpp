#pragma once
// How much of each part whose size a device decides a header or packet line may hold, so that
// every such line this program writes is far shorter than the reader's limit, whatever the radio
// reports. The parts are bounded where they come in; the line bounds below follow from them.

#include <cstddef>
#include <string_view>
#include <vector>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "json/write.hpp"

namespace movra::capture {

// A device's name: the most its advertised or GAP name carries.
inline constexpr std::size_t NAME_MOST_BYTES = 248;
// A UUID's text: the dashed 36-character form.
inline constexpr std::size_t UUID_TEXT_MOST = 36;
// The services a header names.
inline constexpr std::size_t SERVICES_MOST = 64;
// A header's GATT table: its services, and the characteristics of them all.
inline constexpr std::size_t GATT_SERVICES_MOST = 64;
inline constexpr std::size_t GATT_CHARACTERISTICS_MOST = 256;
// An advert's manufacturer data and service data together: the most an extended advert carries.
inline constexpr std::size_t ADVERT_DATA_MOST_BYTES = 1650;
// The service-data entries of one advert.
inline constexpr std::size_t SERVICE_DATA_MOST = 64;
// A characteristic's value (a read, a notification, a write): the most an attribute holds.
inline constexpr std::size_t VALUE_MOST_BYTES = 512;

namespace bounds_detail {
// A text as the writer may spell it: every byte a six-character escape at worst, in quotes.
constexpr std::size_t text(std::size_t bytes) { return json::most_string_bytes(bytes); }
// Everything of fixed size on a line (tags, member names, numbers, the tool, the time), generously.
inline constexpr std::size_t FIXED = 512;
// "properties":["read","write","write_without_response","notify","indicate"]
inline constexpr std::size_t PROPERTIES = 80;
}  // namespace bounds_detail

// The longest header line the bounds allow, line ending included.
inline constexpr std::size_t HEADER_MOST_BYTES =
    bounds_detail::FIXED + bounds_detail::text(NAME_MOST_BYTES) +
    SERVICES_MOST * (bounds_detail::text(UUID_TEXT_MOST) + 1) +
    GATT_SERVICES_MOST * (bounds_detail::text(UUID_TEXT_MOST) + 40) +
    GATT_CHARACTERISTICS_MOST * (bounds_detail::text(UUID_TEXT_MOST) + 20 + bounds_detail::PROPERTIES);
// The longest packet line the bounds allow, line ending included: one of every part.
inline constexpr std::size_t PACKET_MOST_BYTES = bounds_detail::FIXED + bounds_detail::text(NAME_MOST_BYTES) +
                                                 2 * ADVERT_DATA_MOST_BYTES +
                                                 SERVICE_DATA_MOST * (bounds_detail::text(UUID_TEXT_MOST) + 4) +
                                                 bounds_detail::text(UUID_TEXT_MOST) + 2 * VALUE_MOST_BYTES;
static_assert(HEADER_MOST_BYTES <= LINE_LIMIT / 4 && PACKET_MOST_BYTES <= LINE_LIMIT / 4,
              "a line this program writes stays far under what its reader takes");

// The text cut to at most `most` bytes, at the start of a code point (the text is UTF-8).
std::string_view cut_utf8(std::string_view text, std::size_t most);
// The table within the bounds: services and characteristics past them, and those whose UUID text
// is longer than a UUID's, left out; properties other than the five, or said twice, dropped.
std::vector<GattService> bounded_gatt(std::vector<GattService> gatt);
// Whether every part of the packet is within the bounds (its name already cut to them).
bool within_bounds(const Packet& packet);

}  // namespace movra::capture
