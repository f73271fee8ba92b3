#pragma once
// What the app hands the service at start.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace movra::studio {

inline constexpr std::uint16_t DEFAULT_PORT = 4747;

struct ServerOptions {
    std::filesystem::path registry;
    std::filesystem::path captures;
    std::optional<std::filesystem::path> capture;  // a capture to open as the source at start
    std::uint16_t port = DEFAULT_PORT;
};

}  // namespace movra::studio
