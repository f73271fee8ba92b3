#include "app/start.hpp"

namespace movra::app {

std::expected<studio::Running, std::string> launch_studio(const ServeCommand& command, const Platform& platform,
                                                          studio::ServiceTuning tuning) {
    auto options = prepare_launch(command, platform);
    if (!options) return std::unexpected(options.error());
    return studio::start_service(std::move(*options), tuning);
}

}  // namespace movra::app
