#pragma once
// The whole start of the program's service: the folders, the registry check, then the service.

#include <expected>
#include <string>

#include "app/launch.hpp"
#include "studio/api/running.hpp"
#include "studio/api/service.hpp"

namespace movra::app {

std::expected<studio::Running, std::string> launch_studio(const ServeCommand& command, const Platform& platform,
                                                          studio::ServiceTuning tuning = {});

}  // namespace movra::app
