// movra-studio: starts the service and shows its page in the program's window; without a display
// (or without the window module) it serves on its own until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/start.hpp"
#include "app/window_module.hpp"

namespace {

// Waits for SIGINT or SIGTERM, blocked in every thread (the service's threads inherit the mask),
// so the signal is taken here and nowhere else.
int wait_for_stop_signal(const sigset_t& signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    return signal;
}

// Runs the window when the module loads and the display opens: the service starts once the display
// is open and stops after the window has closed. None when there is no window; the reason is given.
std::optional<int> run_in_window(const std::vector<std::string>& args, const movra::app::Platform& platform,
                                 std::string& no_window) {
    using namespace movra::app;
    if (!display_may_exist(platform.env)) {
        no_window = "no display: no window";
        return std::nullopt;
    }
    auto folder = platform.program_folder();
    if (!folder) {
        no_window = "no window: " + folder.error();
        return std::nullopt;
    }
    auto entry = load_window_module(window_module_paths(*folder));
    if (!entry) {
        no_window = "no window: " + entry.error();
        return std::nullopt;
    }
    std::optional<movra::studio::Running> slot;
    WindowOptions window;
    window.start = [&]() -> std::expected<std::string, std::string> {
        auto running = launch_studio(args, platform);
        if (!running) return std::unexpected(running.error());
        std::string url = running->url();
        slot.emplace(std::move(*running));
        return url;
    };
    window.on_exit = [&slot] {
        if (slot) (void)slot->stop();
        slot.reset();
    };
    int code = (*entry)(&window);
    if (code != window_no_display) return code;
    no_window = "no display: no window";
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const auto platform = movra::app::this_platform();
    std::string no_window;
    if (auto code = run_in_window(args, platform, no_window)) return *code;

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto running = movra::app::launch_studio(args, platform);
    if (!running) {
        fmt::print(stderr, "Movra Studio: {}\n", running.error());
        return 1;
    }
    fmt::print("Movra Studio serves on {} ({})\n", running->url(), no_window);
    std::fflush(stdout);
    wait_for_stop_signal(signals);
    (void)running->stop();
    return 0;
}
