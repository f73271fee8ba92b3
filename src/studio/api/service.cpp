#include "studio/api/service.hpp"

#include <thread>
#include <utility>

#include "ble/bluez_module.hpp"
#include "ble/radio_task.hpp"
#include "ble/simulated.hpp"
#include "json/value.hpp"
#include "studio/state/devices.hpp"
#include "http/server.hpp"
#include "studio/api/routes.hpp"

namespace movra::studio {
namespace {

// The radio task's view of the studio. It holds it weakly: the studio owns a sender of the radio
// channel, so the channel can only close (and the task end) once the studio is gone.
class WeakHost final : public ble::RadioHost {
public:
    explicit WeakHost(std::weak_ptr<Studio> studio) : studio_(std::move(studio)) {}

    void on_advert(const ble::Advert& advert) override {
        if (auto s = studio_.lock()) s->on_advert(advert);
    }
    void on_connected(const std::string& device_id, const ble::Connection& connection) override {
        if (auto s = studio_.lock()) s->on_connected(device_id, connection);
    }
    void on_notification(const std::string& device_id, const std::string& chr,
                         std::span<const std::uint8_t> value) override {
        if (auto s = studio_.lock()) s->on_notification(device_id, chr, value);
    }
    bool keeps_connection() override {
        auto s = studio_.lock();
        return s && s->keeps_connection();
    }
    void set_radio_status(const std::string& status) override {
        if (auto s = studio_.lock()) s->set_radio_status(status);
    }
    void stop_recording(const std::string& device_id) override {
        if (auto s = studio_.lock()) s->stop_recording(device_id);
    }
    void log_tx(const std::string& device_id, const std::string& chr, std::span<const std::uint8_t> data,
                const std::optional<std::string>& error) override {
        if (auto s = studio_.lock()) s->log_tx(device_id, chr, data, error);
    }

private:
    std::weak_ptr<Studio> studio_;
};

// What the stop ends after the server: the last hold on the studio (which closes the radio
// channel), then the radio thread, then the central it used.
struct RadioRun {
    std::shared_ptr<Studio> studio;
    std::unique_ptr<ble::Central> central;
    std::unique_ptr<WeakHost> host;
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
        out.commands = std::exchange(session.source->pending, {});
    });
}

std::expected<Running, std::string> start_service(ServerOptions options, ServiceTuning tuning) {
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
    auto [sender, receiver] = ble::command_channel();
    auto studio = Studio::create(
        StudioOptions{options.registry, options.captures, Clocks::system(), sender, std::move(options.registry_cache)});
    if (options.capture) {
        if (auto opened = studio->open_capture(*options.capture); !opened) return std::unexpected(opened.error());
    }
    // A failure leaves the limit as it was: the service still runs, with fewer connections.
    (void)http::raise_descriptor_limit();
    auto server = http::Server::start(build_router(studio),
                                      http::ServeOptions{options.port, tuning.keep_alive, 2, options.port_fallback});
    if (!server) return std::unexpected(server.error());

    auto radio = std::make_shared<RadioRun>();
    radio->studio = studio;
    radio->central = std::move(central);
    radio->host = std::make_unique<WeakHost>(studio);
    radio->thread = std::thread([central = radio->central.get(), host = radio->host.get(),
                                 commands = std::move(receiver)]() mutable {
        ble::radio_task(*central, *host, std::move(commands));
    });
    (*server)->every(tuning.device_period, [studio] { device_tick(*studio); });
    (*server)->every(tuning.engine_period, [studio] { engine_tick(*studio); });
    return Running(std::move(*server), {[radio] { radio->stop(); }});
}

}  // namespace movra::studio
