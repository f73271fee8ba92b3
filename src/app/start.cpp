/*
 * Starts the backend in two steps: prepare_launch turns the command and platform into options, and
 * only if that succeeds does studio::start_backend run with them and the tuning.
 */
#include "app/start.hpp"

namespace movra::app {

std::expected<studio::Running, std::string> launch_studio(const ServeCommand& command, const Platform& platform,
                                                          studio::BackendTuning tuning) {
    auto options = prepare_launch(command, platform);
    if (!options) return std::unexpected(options.error());
    return studio::start_backend(std::move(*options), tuning);
}

}  // namespace movra::app
