/*
 * Talks to the BlueZ daemon over the system D-Bus and keeps a mirror of its objects in memory.
 * open starts a thread that runs the connection's event loop. Signal handlers on that thread
 * update objects_ from InterfacesAdded, InterfacesRemoved and PropertiesChanged, while callers
 * block in call until the reply handler marks their request done. One mutex guards objects_,
 * links_, held_, adapter_streams_, owner_ and dead_, and one condition variable wakes every waiter
 * on any change. The mirror is filled by adapters(), whose GetManagedObjects reply also sets
 * owner_; signals from any other sender are dropped.
 */
#include "ble/bluez/bluez_bus.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <sdbus-c++/Error.h>

namespace movra::ble {
namespace {

constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";
constexpr const char* BUS_DRIVER = "org.freedesktop.DBus";
// No limit of our own: BlueZ answers every call in its own time or fails it, and the bus fails
// calls to a daemon that leaves it.
constexpr std::uint64_t NO_TIME_LIMIT = std::numeric_limits<std::uint64_t>::max();

// A D-Bus error becomes "name: message", or the bare name when the message is empty; is_error
// depends on this shape.
std::string error_text(const std::string& name, const std::string& message) {
    return message.empty() ? name : fmt::format("{}: {}", name, message);
}

PlatformError platform_error(const sdbus::Error& error) {
    return PlatformError{error_text(error.getName(), error.getMessage())};
}

PlatformError connection_lost() {
    return PlatformError{"the connection to the system bus was lost"};
}

// The path up to its last slash: "/org/bluez/hci0/dev_X" gives "/org/bluez/hci0", which is how
// devices are matched to their adapter. A path without a slash gives an empty string.
std::string parent_path(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True only for a failure whose text is exactly the error name, or that name followed by ':', so
// "org.bluez.Error.InProgressX" does not match "org.bluez.Error.InProgress".
bool is_error(const PlatformResult<void>& result, std::string_view name) {
    if (result) return false;
    const std::string& text = result.error().text;
    return text.starts_with(name) && (text.size() == name.size() || text[name.size()] == ':');
}

}  // namespace

// The matches are installed and the loop thread is started before the bus is handed out; a D-Bus
// error in either step comes back as its name and message.
PlatformResult<std::shared_ptr<BluezBus>> BluezBus::open() {
    try {
        std::shared_ptr<BluezBus> bus(new BluezBus(sdbus::createSystemBusConnection()));
        bus->listen();
        return bus;
    } catch (const sdbus::Error& error) {
        return std::unexpected(platform_error(error));
    }
}

BluezBus::BluezBus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}

BluezBus::~BluezBus() {
    // Not joinable when listen threw before the thread started; then there is no loop to leave.
    if (loop_.joinable()) {
        try {
            connection_->leaveEventLoop();
        } catch (const sdbus::Error&) {
            // The loop has already ended with the connection.
        }
        // Joined before any member is destroyed, because the loop thread's handlers use objects_,
        // links_ and the proxies.
        loop_.join();
    }
    // Matches and proxies go before the connection they belong to.
    proxies_.clear();
    matches_.clear();
}

void BluezBus::listen() {
    // Installed before the loop starts: a match is added by a blocking call of its own.
    auto daemon_signal = [](const char* interface, const char* member) {
        return fmt::format("type='signal',sender='{}',interface='{}',member='{}'", BLUEZ_SERVICE, interface, member);
    };
    // Wraps a member handler so that a signal whose arguments fail to unpack throws no further
    // than the wrapper; it runs on the loop thread.
    auto guarded = [this](void (BluezBus::*handler)(sdbus::Message&)) {
        return [this, handler](sdbus::Message& message) {
            try {
                (this->*handler)(message);
            } catch (const sdbus::Error&) {
                // A signal whose arguments do not read as BlueZ sends them is ignored.
            }
        };
    };
    matches_.push_back(connection_->addMatch(daemon_signal(OBJECT_MANAGER, "InterfacesAdded"),
                                             guarded(&BluezBus::on_interfaces_added)));
    matches_.push_back(connection_->addMatch(daemon_signal(OBJECT_MANAGER, "InterfacesRemoved"),
                                             guarded(&BluezBus::on_interfaces_removed)));
    // path_namespace keeps property changes to objects under /org/bluez.
    matches_.push_back(connection_->addMatch(
        daemon_signal("org.freedesktop.DBus.Properties", "PropertiesChanged") + ",path_namespace='/org/bluez'",
        guarded(&BluezBus::on_properties_changed)));
    // NameOwnerChanged comes from the bus driver itself; arg0 narrows it to the BlueZ name, so the
    // daemon leaving or being replaced is seen.
    matches_.push_back(connection_->addMatch(
        fmt::format("type='signal',sender='{0}',interface='{0}',member='NameOwnerChanged',arg0='{1}'", BUS_DRIVER,
                    BLUEZ_SERVICE),
        guarded(&BluezBus::on_name_owner_changed)));
    // The thread captures this; the destructor leaves the loop and joins the thread before the
    // members go.
    loop_ = std::thread([this] { run_loop(); });
}

// Returns when the loop ends, whether through leaveEventLoop or through the bus failing. Either
// way the bus is marked dead and the mirror is emptied. Every stream is ended and every waiter is
// woken, so nothing blocks on a bus that will not answer.
void BluezBus::run_loop() {
    try {
        connection_->enterEventLoop();
    } catch (const sdbus::Error&) {
        // The bus went away; everything waiting on it is released below.
    }
    std::lock_guard lock(mutex_);
    dead_ = true;
    objects_.clear();
    end_everything();
    // Wakes callers blocked in call or wait_services_resolved, so they see dead_ and return
    // connection_lost.
    changed_.notify_all();
}

bool BluezBus::alive() const {
    std::lock_guard lock(mutex_);
    return !dead_;
}

// Called with mutex_ held. There is one proxy per object path, made on first use.
sdbus::IProxy& BluezBus::proxy(const std::string& path) {
    // Kept for the connection's life: the D-Bus thread still touches a proxy after the reply
    // handler that woke the caller has run.
    auto& slot = proxies_[path];
    if (!slot) slot = sdbus::createProxy(*connection_, BLUEZ_SERVICE, path);
    return *slot;
}

// Sends one method call and blocks the caller until the reply arrives or the bus dies. on_reply
// runs on the loop thread with mutex_ held, and gets the reply or null on any error, so it may
// read and change the mirror directly.
PlatformResult<void> BluezBus::call(const std::string& path, const char* interface, const char* method,
                                    const Arguments& arguments, OnReply on_reply) {
    struct Pending {
        bool done = false;
        std::optional<PlatformError> error;
    };
    // Shared with the reply handler, so either one may outlive the other; this matters when the
    // bus dies before the reply.
    auto pending = std::make_shared<Pending>();
    sdbus::IProxy* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        // No call is sent once the loop has ended, because its reply would never come.
        if (dead_) return std::unexpected(connection_lost());
        target = &proxy(path);
    }
    try {
        auto message = target->createMethodCall(interface, method);
        if (arguments) arguments(message);
        target->callMethod(
            message,
            [this, pending, on_reply = std::move(on_reply)](sdbus::MethodReply& reply, const sdbus::Error* error) {
                std::lock_guard lock(mutex_);
                // An error reply is recorded, and on_reply then gets null.
                if (error) pending->error = platform_error(*error);
                if (on_reply) {
                    try {
                        on_reply(error ? nullptr : &reply);
                    } catch (const sdbus::Error& unreadable) {
                        if (!error) pending->error = platform_error(unreadable);
                        on_reply(nullptr);
                    }
                }
                pending->done = true;
                changed_.notify_all();
            },
            NO_TIME_LIMIT);
    } catch (const sdbus::Error& error) {
        return std::unexpected(platform_error(error));
    }
    std::unique_lock lock(mutex_);
    // The condition variable is shared by every waiter, so the predicate is checked again after
    // each wake.
    changed_.wait(lock, [&] { return pending->done || dead_; });
    // Woken by dead_ before any reply: the outcome of the call is unknown, and it is reported as a
    // lost connection.
    if (!pending->done) return std::unexpected(connection_lost());
    if (pending->error) return std::unexpected(*pending->error);
    return {};
}

PlatformResult<std::vector<std::string>> BluezBus::adapters() {
    auto found = std::make_shared<std::vector<std::string>>();
    // Each call rebuilds the whole mirror from the reply, so calling adapters() again fills
    // objects_ anew after the daemon's owner changed and the mirror was emptied.
    auto result = call("/", OBJECT_MANAGER, "GetManagedObjects", {}, [this, found](sdbus::MethodReply* reply) {
        if (!reply) return;
        apply_snapshot(*reply);
        // Runs in the reply handler with mutex_ held, so reading objects_ here is guarded.
        for (const auto& [path, object] : objects_) {
            if (object.adapter) found->push_back(path);
        }
    });
    if (!result) return std::unexpected(result.error());
    return std::move(*found);
}

// Replaces objects_ with the snapshot and records the reply's sender as owner_, the one sender
// whose signals are applied from then on. Event streams of adapters missing from the snapshot are
// ended. So are the links of devices that are no longer connected.
void BluezBus::apply_snapshot(sdbus::MethodReply& reply) {
    std::map<sdbus::ObjectPath, InterfaceMap> managed;
    reply >> managed;
    owner_ = reply.getSender();
    objects_.clear();
    for (const auto& [path, interfaces] : managed) {
        ObjectRecord object;
        for (const auto& [interface, properties] : interfaces) apply_properties(object, interface, properties);
        // An object left empty after its interfaces are applied is not kept.
        if (!object.empty()) objects_.emplace(path, std::move(object));
    }
    end_adapter_streams([&](const std::string& adapter) {
        auto it = objects_.find(adapter);
        return it == objects_.end() || !it->second.adapter;
    });
    // Collected first, because end_link erases from links_ and would otherwise change the map
    // during the walk.
    std::vector<std::string> lost;
    for (const auto& [device, link] : links_) {
        if (!connected(device)) lost.push_back(device);
    }
    for (const auto& device : lost) end_link(device);
}

// A stream asked for on a dead bus, or on an unknown adapter, comes back already ended rather than
// as an error. Only a weak reference is kept, so a stream its caller drops is pruned later by
// end_adapter_streams.
std::shared_ptr<Stream<AdapterEvent>> BluezBus::adapter_events(const std::string& adapter) {
    auto stream = std::make_shared<Stream<AdapterEvent>>();
    std::lock_guard lock(mutex_);
    auto it = objects_.find(adapter);
    if (dead_ || it == objects_.end() || !it->second.adapter) {
        stream->end();
    } else {
        adapter_streams_.emplace_back(adapter, stream);
    }
    return stream;
}

// Sets a filter for LE devices only, then starts discovery; if setting the filter fails,
// StartDiscovery is never sent.
PlatformResult<void> BluezBus::start_discovery(const std::string& adapter) {
    // Duplicate data: a device that repeats the same advertisement must still be heard.
    auto filtered = call(adapter, ADAPTER_INTERFACE, "SetDiscoveryFilter", [](sdbus::MethodCall& message) {
        message << std::map<std::string, sdbus::Variant>{{"Transport", sdbus::Variant(std::string("le"))},
                                                         {"DuplicateData", sdbus::Variant(true)}};
    });
    if (!filtered) return filtered;
    auto started = call(adapter, ADAPTER_INTERFACE, "StartDiscovery", {});
    // Refused only because this connection is already discovering on the adapter.
    if (is_error(started, "org.bluez.Error.InProgress")) return {};
    return started;
}

PlatformResult<void> BluezBus::stop_discovery(const std::string& adapter) {
    return call(adapter, ADAPTER_INTERFACE, "StopDiscovery", {});
}

// A device belongs to an adapter when the parent of its path is the adapter's path. Devices whose
// address the mirror lacks are skipped.
std::vector<std::pair<std::string, Address>> BluezBus::devices(const std::string& adapter) const {
    std::vector<std::pair<std::string, Address>> found;
    std::lock_guard lock(mutex_);
    for (const auto& [path, object] : objects_) {
        if (object.device && object.device->address && parent_path(path) == adapter) {
            found.emplace_back(path, *object.device->address);
        }
    }
    return found;
}

// A copy taken from the mirror only; a device missing from the mirror gives nullopt, and no D-Bus
// call is made.
std::optional<PeripheralProperties> BluezBus::device_properties(const std::string& device) const {
    std::lock_guard lock(mutex_);
    const DeviceRecord* record = device_record(device);
    if (!record) return std::nullopt;
    PeripheralProperties properties{.name = record->name, .rssi = record->rssi, .services = record->uuids};
    // BlueZ always has an alias; for a nameless device it is the address, which is no name.
    if (record->alias && !(record->address && is_default_alias(*record->alias, *record->address))) {
        properties.local_name = record->alias;
    }
    return properties;
}

PlatformResult<void> BluezBus::connect(const std::string& device) {
    auto result = call(device, DEVICE_INTERFACE, "Connect", {});
    // Connect on a device that is already connected counts as success.
    if (is_error(result, "org.bluez.Error.AlreadyConnected")) return {};
    return result;
}

PlatformResult<void> BluezBus::disconnect(const std::string& device) {
    return call(device, DEVICE_INTERFACE, "Disconnect", {});
}

// Rechecks after every change until ServicesResolved is true. The device going away, a disconnect,
// or the bus dying ends the wait with an error; there is no time limit.
PlatformResult<void> BluezBus::wait_services_resolved(const std::string& device) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (dead_) return std::unexpected(connection_lost());
        const DeviceRecord* record = device_record(device);
        if (!record) return std::unexpected(PlatformError{"the device is gone"});
        if (!record->connected) {
            return std::unexpected(PlatformError{"the device disconnected before its services were resolved"});
        }
        if (record->services_resolved) return {};
        changed_.wait(lock);
    }
}

// Two passes over the mirror: the first collects this device's services by path, the second
// attaches each characteristic to the service whose path it names. Both lists are then sorted by
// UUID, so the order does not depend on object paths, and stable_sort keeps characteristics or
// services with equal UUIDs in the order they were found.
std::vector<ServiceInfo> BluezBus::services(const std::string& device) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, ServiceInfo>> found;
    for (const auto& [path, object] : objects_) {
        if (object.service && object.service->uuid && object.service->device == device) {
            found.push_back({path, ServiceInfo{.uuid = *object.service->uuid}});
        }
    }
    for (const auto& [path, object] : objects_) {
        if (!object.characteristic || !object.characteristic->uuid) continue;
        for (auto& [service_path, service] : found) {
            if (object.characteristic->service != service_path) continue;
            service.characteristics.push_back(CharacteristicInfo{.uuid = *object.characteristic->uuid,
                                                                 .service = service.uuid,
                                                                 .properties = object.characteristic->properties});
        }
    }
    std::vector<ServiceInfo> services;
    for (auto& entry : found) {
        auto& chars = entry.second.characteristics;
        std::stable_sort(chars.begin(), chars.end(), [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
        services.push_back(std::move(entry.second));
    }
    std::stable_sort(services.begin(), services.end(), [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
    return services;
}

// Returns the first characteristic, in the iteration order of objects_, whose UUID matches and
// whose parent service belongs to this device with the given service UUID. A service record that
// is missing is skipped.
std::optional<std::string> BluezBus::characteristic_path(const std::string& device,
                                                         const CharacteristicInfo& chr) const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, object] : objects_) {
        if (!object.characteristic || object.characteristic->uuid != chr.uuid) continue;
        auto service = objects_.find(object.characteristic->service);
        if (service == objects_.end() || !service->second.service) continue;
        if (service->second.service->device == device && service->second.service->uuid == chr.service) return path;
    }
    return std::nullopt;
}

// Reading a value makes BlueZ signal a change of Value as well. While reads are pending on a
// characteristic, its value changes are held in held_ instead of delivered. As each read settles
// it removes its own value from them, and when the last pending read settles, the rest are
// delivered as notifications in their order.
PlatformResult<Bytes> BluezBus::read(const std::string& characteristic) {
    struct Read {
        Bytes value;
        bool settled = false;
    };
    auto read = std::make_shared<Read>();
    // Always runs with mutex_ held, either in the reply handler or after call returns; settled
    // keeps it to once per read.
    auto settle = [this, characteristic, read](const Bytes* value) {
        read->settled = true;
        auto it = held_.find(characteristic);
        if (it == held_.end()) return;
        auto& held = it->second;
        if (value) {
            // The read's own change of the value is the last one equal to what it read.
            auto own = std::find(held.values.rbegin(), held.values.rend(), *value);
            if (own != held.values.rend()) held.values.erase(std::next(own).base());
        }
        // Other reads still pending on this characteristic keep the values held.
        if (--held.reads > 0) return;
        auto values = std::move(held.values);
        held_.erase(it);
        for (const auto& held_value : values) deliver(characteristic, held_value);
    };
    {
        std::lock_guard lock(mutex_);
        // Counted before the call is sent, so a change signalled before the reply arrives is
        // already held.
        ++held_[characteristic].reads;
    }
    auto result = call(
        characteristic, GATT_CHARACTERISTIC_INTERFACE, "ReadValue",
        [](sdbus::MethodCall& message) { message << std::map<std::string, sdbus::Variant>{}; },
        [read, settle](sdbus::MethodReply* reply) {
            if (!reply) return settle(nullptr);
            *reply >> read->value;
            settle(&read->value);
        });
    std::lock_guard lock(mutex_);
    // If the reply handler never ran, because the bus died or the call was not sent, the hold is
    // released here, so that held values do not wait forever.
    if (!read->settled) settle(nullptr);
    if (!result) return std::unexpected(result.error());
    return std::move(read->value);
}

// Values are routed to a device's link only after StartNotify succeeds and while the device is
// connected. The link's stream is made here if notifications() has not made it yet.
PlatformResult<void> BluezBus::subscribe(const std::string& device, const std::string& characteristic) {
    return call(characteristic, GATT_CHARACTERISTIC_INTERFACE, "StartNotify", {},
                [this, device, characteristic](sdbus::MethodReply* reply) {
                    // From this reply on, changes of the value are notifications.
                    if (!reply || !connected(device)) return;
                    auto& link = links_[device];
                    if (!link.stream) link.stream = std::make_shared<Stream<Notification>>();
                    link.subscribed.insert(characteristic);
                });
}

// Gives the device's single shared stream, made the first time it is asked for. A dead bus or a
// disconnected device gives a stream that is already ended; asking again after a reconnect gives a
// new stream.
std::shared_ptr<Stream<Notification>> BluezBus::notifications(const std::string& device) {
    std::lock_guard lock(mutex_);
    if (dead_ || !connected(device)) {
        auto ended = std::make_shared<Stream<Notification>>();
        ended->end();
        return ended;
    }
    auto& link = links_[device];
    if (!link.stream) link.stream = std::make_shared<Stream<Notification>>();
    return link.stream;
}

PlatformResult<void> BluezBus::write(const std::string& characteristic, const Bytes& data, WriteType type) {
    // WriteWithResponse maps to BlueZ's "request" write type, and any other type maps to
    // "command".
    std::string kind = type == WriteType::WithResponse ? "request" : "command";
    return call(characteristic, GATT_CHARACTERISTIC_INTERFACE, "WriteValue", [&](sdbus::MethodCall& message) {
        message << data << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(kind)}};
    });
}

void BluezBus::on_interfaces_added(sdbus::Message& message) {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    // Arguments are read before the lock, so a malformed signal throws out to the guard set up in
    // listen without touching the mirror.
    message >> path >> interfaces;
    std::lock_guard lock(mutex_);
    if (message.getSender() != owner_) return;
    // operator[] creates a record for a new path; it is erased again below if none of its
    // interfaces was kept.
    auto& object = objects_[path];
    for (const auto& [interface, properties] : interfaces) {
        auto advertised = apply_properties(object, interface, properties);
        // The properties of a newly added device count as an advertisement on the adapter's event
        // streams.
        if (interface == DEVICE_INTERFACE) device_advertised(path, *object.device, advertised);
    }
    if (object.empty()) objects_.erase(path);
    changed_.notify_all();
}

void BluezBus::on_interfaces_removed(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    message >> path >> interfaces;
    std::lock_guard lock(mutex_);
    if (message.getSender() != owner_) return;
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    for (const auto& interface : interfaces) {
        // Losing the Device interface ends the device's notification link, and losing the Adapter
        // interface ends that adapter's event streams; both happen before the interface's record
        // is removed.
        if (interface == DEVICE_INTERFACE) end_link(path);
        if (interface == ADAPTER_INTERFACE) {
            end_adapter_streams([&](const std::string& adapter) { return adapter == path; });
        }
        remove_interface(it->second, interface);
    }
    if (it->second.empty()) objects_.erase(it);
    changed_.notify_all();
}

void BluezBus::on_properties_changed(sdbus::Message& message) {
    std::string path = message.getPath();
    std::string interface;
    PropertyMap changed;
    std::vector<std::string> invalidated;
    message >> interface >> changed >> invalidated;
    std::lock_guard lock(mutex_);
    if (message.getSender() != owner_) return;
    auto it = objects_.find(path);
    if (it == objects_.end()) return;
    ObjectRecord& object = it->second;
    // A Value change is routed before the properties are applied: to the links subscribed to it,
    // or into held_ while a read is pending.
    if (interface == GATT_CHARACTERISTIC_INTERFACE) {
        auto value = changed.find("Value");
        if (value != changed.end() && value->second.containsValueOfType<Bytes>()) {
            value_changed(path, value->second.get<Bytes>());
        }
    }
    // Taken before the change is applied, so only a change from connected to disconnected ends the
    // link.
    bool was_connected = object.device && object.device->connected;
    auto advertised = apply_properties(object, interface, changed);
    invalidate_properties(object, interface, invalidated);
    if (interface == DEVICE_INTERFACE && object.device) {
        device_advertised(path, *object.device, advertised);
        if (was_connected && !object.device->connected) end_link(path);
    }
    changed_.notify_all();
}

void BluezBus::on_name_owner_changed(sdbus::Message& message) {
    std::string name;
    std::string old_owner;
    std::string new_owner;
    message >> name >> old_owner >> new_owner;
    std::lock_guard lock(mutex_);
    // Only the bus driver's report about the BlueZ name is acted on. The mirror is emptied, and
    // adapters() must run again to fill it from the new owner.
    if (message.getSender() != BUS_DRIVER || name != BLUEZ_SERVICE) return;
    // The daemon left (or was replaced): nothing it told us holds any more.
    owner_ = new_owner;
    objects_.clear();
    end_everything();
    changed_.notify_all();
}

void BluezBus::device_advertised(const std::string& path, const DeviceRecord& device,
                                 const std::vector<Advertised>& props) {
    // Nothing is pushed for a device with no address, or for a signal that changed no advertised
    // property.
    if (!device.address || props.empty()) return;
    std::string adapter = parent_path(path);
    // A predicate that is never true ends no stream; the call only prunes dropped or closed
    // streams before pushing.
    end_adapter_streams([](const std::string&) { return false; });
    for (const auto& [stream_adapter, weak] : adapter_streams_) {
        auto stream = weak.lock();
        if (stream_adapter != adapter || !stream) continue;
        // The properties one signal changes are what one advertisement said.
        bool continues = false;
        for (auto property : props) {
            AdapterEvent event = advertised_event(device, property);
            // The first event from a signal has continues set to false and every later one true,
            // so a reader can group the events that came from one advertisement.
            event.continues = std::exchange(continues, true);
            stream->push(std::move(event));
        }
    }
}

// Called with mutex_ held, from on_properties_changed.
void BluezBus::value_changed(const std::string& path, const Bytes& value) {
    if (auto held = held_.find(path); held != held_.end()) {
        held->second.values.push_back(value);
        return;
    }
    deliver(path, value);
}

// Pushes to every device link subscribed to this characteristic path. A characteristic missing
// from the mirror, or one without a UUID, is not delivered.
void BluezBus::deliver(const std::string& characteristic, const Bytes& value) {
    auto object = objects_.find(characteristic);
    if (object == objects_.end() || !object->second.characteristic || !object->second.characteristic->uuid) return;
    for (auto& [device, link] : links_) {
        if (link.subscribed.contains(characteristic)) {
            link.stream->push(Notification{*object->second.characteristic->uuid, value});
        }
    }
}

// The stream is ended, not only dropped, so anyone still holding it sees it end.
void BluezBus::end_link(const std::string& device) {
    auto it = links_.find(device);
    if (it == links_.end()) return;
    it->second.stream->end();
    links_.erase(it);
}

// Removes entries whose stream was dropped or closed, whatever gone says; among the rest, the
// streams of adapters gone names are ended and removed.
void BluezBus::end_adapter_streams(const std::function<bool(const std::string& adapter)>& gone) {
    std::erase_if(adapter_streams_, [&](const auto& entry) {
        auto stream = entry.second.lock();
        if (!stream || stream->closed()) return true;
        if (!gone(entry.first)) return false;
        stream->end();
        return true;
    });
}

// Used when the bus dies or the daemon's owner changes: every adapter stream and every device link
// ends.
void BluezBus::end_everything() {
    end_adapter_streams([](const std::string&) { return true; });
    for (auto& [device, link] : links_) link.stream->end();
    links_.clear();
}

// The caller must hold mutex_, because this reads objects_ directly.
bool BluezBus::connected(const std::string& device) const {
    const DeviceRecord* record = device_record(device);
    return record && record->connected;
}

const DeviceRecord* BluezBus::device_record(const std::string& device) const {
    auto it = objects_.find(device);
    return it == objects_.end() || !it->second.device ? nullptr : &*it->second.device;
}

}  // namespace movra::ble
