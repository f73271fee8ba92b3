#pragma once
// The whole start of the program's backend: the folders, the registry check, then the backend.

#include <expected>
#include <string>

#include "app/launch.hpp"
#include "studio/api/backend.hpp"
#include "studio/api/running.hpp"

namespace movra::app {

std::expected<studio::Running, std::string> launch_studio(const ServeCommand& command, const Platform& platform,
                                                          studio::BackendTuning tuning = {});

}  // namespace movra::app
