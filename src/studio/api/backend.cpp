#include "studio/api/backend.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ble/bluez_module.hpp"
#include "ble/radio_host.hpp"
#include "ble/radio_task.hpp"
#include "ble/simulated.hpp"
#include "capture/read.hpp"
#include "json/value.hpp"
#include "studio/state/devices.hpp"
#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/worker_priority.hpp"
#include "os/file.hpp"
#include "text/unicode.hpp"
#include "registry/side_by_side.hpp"

namespace movra::studio {
namespace {

// What the stop ends after the server: the last hold on the studio (which closes the radio
// channel), then the radio thread, then the central it used.
struct RadioRun {
    std::shared_ptr<Studio> studio;
    std::unique_ptr<ble::Central> central;
    std::unique_ptr<ble::WeakRadioHost> host;
    std::thread thread;

    void stop() {
        studio.reset();
        if (thread.joinable()) thread.join();
        host.reset();
        central.reset();
    }
    ~RadioRun() { stop(); }
};

std::expected<std::unique_ptr<ble::Central>, std::string> platform_central(
    std::vector<std::filesystem::path> bluez_module) {
    auto simulated = ble::simulated_central_from_env();
    if (!simulated) return std::unexpected(simulated.error());
    if (*simulated) return std::move(*simulated);
    // BlueZ is loaded by the radio's own thread when it first scans, not here on the start's path.
    return ble::make_bluez_module_central(std::move(bluez_module));
}

// Whether the file is a capture, judged by its first line that is not blank: the start refuses one
// that is not with the reader's own message, and the rest is read while the service answers.
std::expected<void, std::string> check_capture_head(const std::filesystem::path& path) {
    // Up to the end of the first line with more than white space in it; each piece read is looked
    // through once. A line longer than any capture's is read no further: the reader refuses it.
    std::size_t from = 0;
    std::optional<std::size_t> first_line_end;
    auto head = os::read_prefix(path, SIZE_MAX, [&](std::string_view read) {
        for (std::size_t end; !first_line_end && (end = read.find('\n', from)) != std::string_view::npos; from = end + 1)
            if (!text::trim_start(read.substr(from, end - from)).empty()) first_line_end = end + 1;
        return first_line_end.has_value() || read.size() - from > capture::LINE_LIMIT;
    });
    if (!head) return std::unexpected(os::path_error(path, head.error().code));
    if (first_line_end) head->resize(*first_line_end);
    auto read = capture::read_capture_text(*head, path);
    if (!read) return std::unexpected(read.error());
    return {};
}

}  // namespace

void device_tick(Studio& studio) {
    studio.act([](Session& session, Outbox& out) { session.step_live_engine(out.events); });
    if (studio.events().receiver_count() == 0) return;
    studio.emit(json::object({{"type", "devices"}, {"devices", studio.devices_json()}}));
}

void engine_tick(Studio& studio) {
    studio.act([](Session& session, Outbox& out) {
        if (!session.source) return;
        session.step_live_engine(out.events);
        // Only this tick sends what was queued; the outbox sends it after the events.
        out.commands = session.take_pending();
    });
}

std::expected<Running, std::string> start_backend(ServerOptions options, BackendTuning tuning) {
    // The radio first: the folder of devices given, else the environment's simulated devices, else
    // Bluetooth. A simulated one that cannot be had stops the start before anything serves.
    std::unique_ptr<ble::Central> central;
    if (options.devices) {
        auto simulated = ble::SimulatedCentral::open(*options.devices);
        if (!simulated) return std::unexpected(simulated.error());
        central = std::move(*simulated);
    } else {
        auto platform = platform_central(std::move(options.bluez_module));
        if (!platform) return std::unexpected(platform.error());
        central = std::move(*platform);
    }
    std::shared_ptr<const DemoFleet> demo;
    if (options.demo) {
        auto fleet = DemoFleet::open(*options.demo);
        if (!fleet) return std::unexpected("the demo fleet does not read: " + fleet.error());
        demo = std::make_shared<const DemoFleet>(std::move(*fleet));
    }
    auto [sender, receiver] = ble::command_channel();
    StudioOptions studio_options{options.registry, options.captures, Clocks::system(), sender,
                                 std::move(options.registry_cache)};
    studio_options.demo = std::move(demo);
    studio_options.update_check = options.update_check;
    auto studio = Studio::create(std::move(studio_options));
    if (options.capture) {
        if (auto head = check_capture_head(*options.capture); !head) return std::unexpected(head.error());
    }
    // A failure leaves the limit as it was: the service still runs, with fewer connections.
    (void)http::raise_descriptor_limit();
    http::ServeOptions serve{options.port, tuning.keep_alive, 2, options.port_fallback};
    // As many workers as the CPUs this process may use (not the machine's): more only queue.
    serve.workers = registry::usable_cpus();
    auto server = http::Server::start(build_router(studio), serve);
    if (!server) return std::unexpected(server.error());

    auto radio = std::make_shared<RadioRun>();
    radio->studio = studio;
    radio->central = std::move(central);
    radio->host = std::make_unique<ble::WeakRadioHost>(studio);
    radio->thread = std::thread([central = radio->central.get(), host = radio->host.get(),
                                 commands = std::move(receiver)]() mutable {
        ble::radio_task(*central, *host, std::move(commands));
    });
    (*server)->every(tuning.device_period, [studio] { device_tick(*studio); });
    (*server)->every(tuning.engine_period, [studio] { engine_tick(*studio); });
    // The capture given at start is read while the service already answers; the page shows it
    // with the "session" event. Joined before the radio's end, as it holds the studio.
    auto reader = std::make_shared<std::thread>();
    if (options.capture) {
        *reader = std::thread([studio, path = *options.capture] {
            run_below_serving();
            if (auto opened = studio->open_start_capture(path); !opened)
                std::fputs(fmt::format("Movra Studio: {}\n", opened.error()).c_str(), stderr);
            after_long_work();
        });
    }
    return Running(std::move(*server), {[reader] {
                                            if (reader->joinable()) reader->join();
                                        },
                                        [radio] { radio->stop(); }});
}

}  // namespace movra::studio
