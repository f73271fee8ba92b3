#pragma once
// The whole start of the program's service: the folders, the registry check, then the service.

#include <expected>
#include <span>
#include <string>

#include "app/launch.hpp"
#include "studio/api/running.hpp"
#include "studio/api/service.hpp"

namespace movra::app {

// `args` as the program got them, its own name first.
std::expected<studio::Running, std::string> launch_studio(std::span<const std::string> args, const Platform& platform,
                                                          studio::ServiceTuning tuning = {});

}  // namespace movra::app
