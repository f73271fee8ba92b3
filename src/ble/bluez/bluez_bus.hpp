#pragma once
// One connection to the BlueZ daemon: the D-Bus thread that takes its signals, a copy of its
// objects kept current by them, the streams fed from them, and blocking method calls.
//
// Every message is handled on the D-Bus thread in the order the bus delivered it, replies
// included: a reply's effect on the copy (a snapshot, a subscription) is applied right there, so
// a signal sent before a reply is never mistaken for one sent after it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>

#include "ble/bluez/bluez_objects.hpp"
#include "ble/central.hpp"

namespace movra::ble {

class BluezBus {
public:
    // Connects to the system bus (or where DBUS_SYSTEM_BUS_ADDRESS points) and starts listening.
    static PlatformResult<std::shared_ptr<BluezBus>> open();
    ~BluezBus();
    BluezBus(const BluezBus&) = delete;
    BluezBus& operator=(const BluezBus&) = delete;

    // False once the connection to the bus is lost; a new one must be opened.
    bool alive() const;

    // Takes a fresh copy of the daemon's objects; answers the adapter paths, sorted.
    PlatformResult<std::vector<std::string>> adapters();
    std::shared_ptr<Stream<AdapterEvent>> adapter_events(const std::string& adapter);
    PlatformResult<void> start_discovery(const std::string& adapter);
    PlatformResult<void> stop_discovery(const std::string& adapter);

    // Devices under the adapter, by path.
    std::vector<std::pair<std::string, Address>> devices(const std::string& adapter) const;
    std::optional<PeripheralProperties> device_properties(const std::string& device) const;
    PlatformResult<void> connect(const std::string& device);
    PlatformResult<void> disconnect(const std::string& device);
    // Waits until the daemon has resolved the device's services; fails when the link drops first.
    PlatformResult<void> wait_services_resolved(const std::string& device);
    std::vector<ServiceInfo> services(const std::string& device) const;
    std::optional<std::string> characteristic_path(const std::string& device, const CharacteristicInfo& chr) const;

    PlatformResult<Bytes> read(const std::string& characteristic);
    PlatformResult<void> subscribe(const std::string& device, const std::string& characteristic);
    // The link's notification stream: ended at once when the device is not connected.
    std::shared_ptr<Stream<Notification>> notifications(const std::string& device);
    PlatformResult<void> write(const std::string& characteristic, const Bytes& data, WriteType type);

private:
    struct Link {
        std::shared_ptr<Stream<Notification>> stream;
        std::set<std::string> subscribed;  // characteristic paths
    };
    // Notifications of a characteristic while a read of it is in flight: the read changes the
    // value too, and only its reply tells which change was the read's.
    struct HeldValues {
        int reads = 0;
        std::vector<Bytes> values;
    };
    // What a reply does to the copy, on the D-Bus thread, under the lock; null reply on error.
    using OnReply = std::function<void(sdbus::MethodReply* reply)>;
    using Arguments = std::function<void(sdbus::MethodCall&)>;

    explicit BluezBus(std::unique_ptr<sdbus::IConnection> connection);
    void listen();
    void run_loop();

    PlatformResult<void> call(const std::string& path, const char* interface, const char* method,
                              const Arguments& arguments, OnReply on_reply = {});
    sdbus::IProxy& proxy(const std::string& path);

    // Signal handlers (D-Bus thread).
    void on_interfaces_added(sdbus::Message& message);
    void on_interfaces_removed(sdbus::Message& message);
    void on_properties_changed(sdbus::Message& message);
    void on_name_owner_changed(sdbus::Message& message);

    // The rest run under the lock.
    void apply_snapshot(sdbus::MethodReply& reply);
    void device_advertised(const std::string& path, const DeviceRecord& device, const std::vector<Advertised>& props);
    void value_changed(const std::string& path, const Bytes& value);
    void deliver(const std::string& characteristic, const Bytes& value);
    void end_link(const std::string& device);
    // Ends the event streams of the adapters for which `gone` holds, and forgets them.
    void end_adapter_streams(const std::function<bool(const std::string& adapter)>& gone);
    void end_everything();
    bool connected(const std::string& device) const;
    const DeviceRecord* device_record(const std::string& device) const;

    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<sdbus::Slot> matches_;
    std::thread loop_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool dead_ = false;
    std::string owner_;  // the daemon's unique name; signals from anyone else are ignored
    std::map<std::string, ObjectRecord> objects_;
    // Held weakly: a stream its consumer has dropped is forgotten, not fed for ever.
    std::vector<std::pair<std::string, std::weak_ptr<Stream<AdapterEvent>>>> adapter_streams_;
    std::map<std::string, Link> links_;
    std::map<std::string, HeldValues> held_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
};

}  // namespace movra::ble
