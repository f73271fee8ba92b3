#pragma once
// One advertisement as the core takes it. The caller owns it; the core reads it during the call
// and copies what it keeps.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace movra::core {

struct AdvertInput {
    std::string device_id;
    std::vector<std::uint8_t> mfr;  // company id (little-endian u16), then its payload
    std::vector<std::string> services;
    std::optional<std::string> name;  // as heard, not trimmed
    std::uint64_t t = 0;
    std::optional<std::int16_t> rssi;
};

}  // namespace movra::core
