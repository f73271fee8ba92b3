#pragma once
// The page's backend, everything of the program but its window: the studio, its routes, the two
// ticks, the radio task on its own thread, and the HTTP server; started together and stopped
// together.

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "studio/api/running.hpp"
#include "studio/api/server_options.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The one-second tick: a recording's live engine steps, then the devices list is published when
// someone listens.
void device_tick(Studio& studio);
// The 200 ms tick: a recording's live engine steps, and the radio writes queued so far are sent.
void engine_tick(Studio& studio);

struct BackendTuning {
    std::chrono::milliseconds device_period{1000};
    std::chrono::milliseconds engine_period{200};
    std::chrono::milliseconds keep_alive{15000};
};

// Creates the studio, opens the start-up capture (its message ends the start, nothing is bound),
// binds the server and starts the ticks and the radio task.
std::expected<Running, std::string> start_backend(ServerOptions options, BackendTuning tuning = {});

}  // namespace movra::studio
