/*
 * Fits the BlueZ bus client to the Central, Adapter and Peripheral interfaces. BluezCentral holds
 * one shared BluezBus and opens a new one once the old one is no longer alive. Each adapter and
 * peripheral it hands out keeps its own shared_ptr to the bus together with a D-Bus object path,
 * and passes its calls to the bus with that path. Nothing is cached here: device lists and
 * characteristic paths are looked up again on each call.
 */
#include "ble/bluez/bluez.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "ble/bluez/bluez_bus.hpp"
#include "ble/layer.hpp"

namespace movra::ble {
namespace {

// One device object under an adapter. It stores only its path and address, so properties, services
// and characteristic paths are read from the bus's object records at the time of each call.
class BluezPeripheral final : public Peripheral {
public:
    BluezPeripheral(std::shared_ptr<BluezBus> bus, std::string path, Address address)
        : bus_(std::move(bus)), path_(std::move(path)), address_(address) {}

    Address address() const override { return address_; }

    PlatformResult<std::optional<PeripheralProperties>> properties() override {
        return bus_->device_properties(path_);
    }

    PlatformResult<void> connect() override { return bus_->connect(path_); }
    PlatformResult<void> disconnect() override { return bus_->disconnect(path_); }
    // Completes only when BlueZ reports the services resolved; it fails if the device disconnects
    // or goes away first.
    PlatformResult<void> discover_services() override { return bus_->wait_services_resolved(path_); }

    std::vector<ServiceInfo> services() override { return bus_->services(path_); }

    PlatformResult<Bytes> read(const CharacteristicInfo& chr) override {
        auto path = characteristic(chr);
        if (!path) return std::unexpected(path.error());
        return bus_->read(*path);
    }

    PlatformResult<void> subscribe(const CharacteristicInfo& chr) override {
        auto path = characteristic(chr);
        if (!path) return std::unexpected(path.error());
        return bus_->subscribe(path_, *path);
    }

    PlatformResult<std::shared_ptr<Stream<Notification>>> notifications() override {
        return bus_->notifications(path_);
    }

    PlatformResult<void> write(const CharacteristicInfo& chr, const Bytes& data, WriteType type) override {
        auto path = characteristic(chr);
        if (!path) return std::unexpected(path.error());
        return bus_->write(*path, data, type);
    }

private:
    // Finds the object path of a characteristic with this UUID under a service of this device with
    // the characteristic's service UUID. A characteristic the bus no longer lists gives an error
    // that names its UUID, and no D-Bus call is made.
    PlatformResult<std::string> characteristic(const CharacteristicInfo& chr) const {
        if (auto path = bus_->characteristic_path(path_, chr)) return std::move(*path);
        return std::unexpected(PlatformError{"the device has no characteristic " + uuid_text(chr.uuid)});
    }

    std::shared_ptr<BluezBus> bus_;
    std::string path_;
    Address address_;
};

class BluezAdapter final : public Adapter {
public:
    BluezAdapter(std::shared_ptr<BluezBus> bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

    PlatformResult<std::shared_ptr<Stream<AdapterEvent>>> events() override { return bus_->adapter_events(path_); }
    PlatformResult<void> start_scan() override { return bus_->start_discovery(path_); }
    PlatformResult<void> stop_scan() override { return bus_->stop_discovery(path_); }

    // Makes a new peripheral object for each device on every call, so two calls give distinct
    // objects that share the bus and path.
    PlatformResult<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
        std::vector<std::shared_ptr<Peripheral>> found;
        for (auto& [path, address] : bus_->devices(path_)) {
            found.push_back(std::make_shared<BluezPeripheral>(bus_, std::move(path), address));
        }
        return found;
    }

    // Matches by address among the devices the bus already knows under this adapter. The first
    // match wins, and a device not seen yet is an error at once; there is no wait.
    PlatformResult<std::shared_ptr<Peripheral>> peripheral(const Address& address) override {
        for (auto& [path, known] : bus_->devices(path_)) {
            if (known == address) return std::make_shared<BluezPeripheral>(bus_, std::move(path), address);
        }
        return std::unexpected(PlatformError{"the adapter knows no device " + address_text(address)});
    }

private:
    std::shared_ptr<BluezBus> bus_;
    std::string path_;
};

class BluezCentral final : public Central {
public:
    // Each adapter is built on the bus current at the time of the call, so adapters handed out
    // before a reconnect keep the earlier bus.
    PlatformResult<std::vector<std::shared_ptr<Adapter>>> adapters() override {
        auto bus = current_bus();
        if (!bus) return std::unexpected(bus.error());
        auto paths = (*bus)->adapters();
        if (!paths) return std::unexpected(paths.error());
        std::vector<std::shared_ptr<Adapter>> found;
        for (auto& path : *paths) found.push_back(std::make_shared<BluezAdapter>(*bus, std::move(path)));
        return found;
    }

private:
    // The open connection, or a new one when there is none or it was lost.
    PlatformResult<std::shared_ptr<BluezBus>> current_bus() {
        // The mutex makes concurrent callers share one newly opened bus instead of each opening
        // its own.
        std::lock_guard lock(mutex_);
        if (bus_ && bus_->alive()) return bus_;
        auto opened = BluezBus::open();
        // A failed open leaves the earlier bus in place, which is not alive, so the next call
        // tries to open again.
        if (!opened) return opened;
        bus_ = *opened;
        return bus_;
    }

    std::mutex mutex_;
    std::shared_ptr<BluezBus> bus_;
};

}  // namespace

std::unique_ptr<Central> make_bluez_central() { return std::make_unique<BluezCentral>(); }

}  // namespace movra::ble
