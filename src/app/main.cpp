// movra-studio: starts the service and shows its page in the program's window; without a display
// it serves on its own until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/start.hpp"
#include "app/window.hpp"

namespace {

// Waits for SIGINT or SIGTERM, blocked in every thread (the service's threads inherit the mask),
// so the signal is taken here and nowhere else.
int wait_for_stop_signal(const sigset_t& signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    return signal;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const bool windowed = movra::app::display_available();

    sigset_t signals;
    sigemptyset(&signals);
    if (!windowed) {
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }

    auto running = movra::app::launch_studio(args, movra::app::this_platform());

    if (windowed) {
        std::optional<movra::studio::Running> slot;
        movra::app::WindowOptions window;
        if (running) {
            window.start = running->url();
            slot.emplace(std::move(*running));
        } else {
            window.start = std::unexpected(running.error());
        }
        window.on_exit = [&slot] {
            if (slot) (void)slot->stop();
            slot.reset();
        };
        return movra::app::run_window(window);
    }

    if (!running) {
        fmt::print(stderr, "Movra Studio: {}\n", running.error());
        return 1;
    }
    fmt::print("Movra Studio serves on {} (no display: no window)\n", running->url());
    std::fflush(stdout);
    wait_for_stop_signal(signals);
    (void)running->stop();
    return 0;
}
