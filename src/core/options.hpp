#pragma once
// The options a core is built with. The owners in this system keep the defaults; each can be set
// when the core is built.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace movra::core {

struct CoreOptions {
    // Notify tables whose notify service is one of these are passed over.
    std::optional<std::vector<std::string>> services;
    std::uint64_t stale_floor_ms = 0;
    std::uint64_t repeat_ms = 0;  // 0: never repeat values
    std::uint64_t lost_ms = 0;    // 0: never lose a source
    std::uint32_t wheel_mm = 2105;
};

}  // namespace movra::core
