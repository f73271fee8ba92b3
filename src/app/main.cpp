// movra-studio: starts the service and shows its page in the program's window; without a display
// (or without the window module) it serves on its own until SIGINT or SIGTERM. `movra-studio check`
// runs the registry's evidence check alone.

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/args.hpp"
#include "app/check.hpp"
#include "app/start.hpp"
#include "app/window_module.hpp"
#include "registry/side_by_side.hpp"
#include "studio/api/server_options.hpp"
#include "os/process_memory.hpp"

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
std::optional<int> run_in_window(const movra::app::ServeCommand& command, const movra::app::Platform& platform,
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
        auto running = launch_studio(command, platform);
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

int check(const movra::app::CheckCommand& command, const movra::app::Platform& platform) {
    using namespace movra::app;
    std::filesystem::path registry;
    if (command.registry) {
        registry = *command.registry;
    } else {
        auto folder = default_registry_folder(platform.env);
        if (!folder) {
            fmt::print(stderr, "{}: {}; name the registry with --registry\n", program_name, folder.error());
            return exit_usage;
        }
        registry = *folder;
    }
    const CheckOutcome outcome = run_check(registry, command.json, command.registry.has_value());
    fmt::print("{}", outcome.output);
    fmt::print(stderr, "{}", outcome.error);
    return outcome.exit_code;
}

int serve(const movra::app::ServeCommand& command, const movra::app::Platform& platform) {
    using namespace movra::app;
    // Before any thread starts: the service's long work runs on many threads, and each would keep
    // an arena of its own.
    movra::os::bound_heap(movra::registry::usable_cpus());
    // Blocked before anything starts a thread, the window module's own included (a display that
    // does not open can leave threads behind): a thread that did not block them would take the
    // signal and end the process at once. The window takes them back on its own thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::string no_window;
    if (auto code = run_in_window(command, platform, no_window)) return *code;

    auto running = launch_studio(command, platform);
    if (!running) {
        fmt::print(stderr, "Movra Studio: {}\n", running.error());
        return exit_failure;
    }
    // Only the default port gives way to another program; the line says so, since a bookmark of
    // the usual address would not reach this run.
    std::string busy;
    if (!command.port && running->port() != movra::studio::DEFAULT_PORT)
        busy = fmt::format(", as {} was busy", movra::studio::DEFAULT_PORT);
    fmt::print("Movra Studio serves on {}{} ({})\n", running->url(), busy, no_window);
    std::fflush(stdout);
    wait_for_stop_signal(signals);
    (void)running->stop();
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace movra::app;
    const std::vector<std::string> args(argv, argv + argc);
    auto command = parse_command_line(args);
    if (!command) {
        fmt::print(stderr, "{}", usage_error_text(command.error()));
        return exit_usage;
    }
    if (std::holds_alternative<HelpCommand>(*command)) {
        fmt::print("{}", help_text());
        return exit_ok;
    }
    if (std::holds_alternative<VersionCommand>(*command)) {
        fmt::print("{}", version_text());
        return exit_ok;
    }
    const auto platform = this_platform();
    if (const auto* checking = std::get_if<CheckCommand>(&*command)) return check(*checking, platform);
    return serve(std::get<ServeCommand>(*command), platform);
}
