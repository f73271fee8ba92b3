/*
 * Implements the scripted BLE fakes. Each platform call on FakePeripheral and FakeAdapter first
 * goes through its Script, which logs the operation name, runs any action the test attached and
 * returns the scripted error or success. Only on success does the fake answer from the state the
 * test set up. Each object guards that state with its own mutex, separate from the Script's, so
 * the test's thread can change values, services or peripherals while the radio's thread calls in.
 * notifications() and events() make a fresh stream on each successful call and keep it, so the
 * test pushes into the latest one. FakeCentral hands out its single adapter, no adapter, or an
 * error, as set.
 */
#include "support/fake_central.hpp"

#include <algorithm>

#include "ble/layer.hpp"
#include "text/hex.hpp"

namespace movra::test {

// Replaces any earlier error for the operation; it holds for every later call until clear_failure.
void Script::fail(const std::string& operation, const std::string& error) {
    std::lock_guard lock(mutex_);
    failures_[operation] = error;
}

void Script::clear_failure(const std::string& operation) {
    std::lock_guard lock(mutex_);
    failures_.erase(operation);
}

// One action per operation, and a later one replaces it; it runs on every call, not only the
// first.
void Script::on_call(const std::string& operation, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[operation] = std::move(action);
}

ble::PlatformResult<void> Script::call(const std::string& operation) {
    // Logged before anything else, so failing calls appear in the log too.
    log_.add(operation);
    std::function<void()> action;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(mutex_);
        if (auto found = actions_.find(operation); found != actions_.end()) action = found->second;
        if (auto found = failures_.find(operation); found != failures_.end()) failure = found->second;
    }
    // Outside the lock: an action may script further answers.
    if (action) action();
    // The failure comes from the copy taken before the action ran, so an action that scripts a
    // failure for its own operation affects the next call, not this one.
    if (failure) return std::unexpected(ble::PlatformError{*failure});
    return {};
}

// FakePeripheral

void FakePeripheral::set_properties(std::optional<ble::PeripheralProperties> properties) {
    std::lock_guard lock(mutex_);
    properties_ = std::move(properties);
}

// Each characteristic records its service. Calling this twice for the same service adds a second
// entry rather than merging the two.
void FakePeripheral::add_service(Uuid service, std::vector<std::pair<Uuid, std::uint8_t>> characteristics) {
    ble::ServiceInfo info{.uuid = service};
    for (const auto& [uuid, properties] : characteristics) {
        info.characteristics.push_back({.uuid = uuid, .service = service, .properties = properties});
    }
    std::lock_guard lock(mutex_);
    services_.push_back(std::move(info));
}

void FakePeripheral::set_value(Uuid characteristic, Bytes value) {
    std::lock_guard lock(mutex_);
    values_[characteristic] = std::move(value);
}

std::shared_ptr<ble::Stream<ble::Notification>> FakePeripheral::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

ble::PlatformResult<std::optional<ble::PeripheralProperties>> FakePeripheral::properties() {
    // A scripted failure returns before the properties are read; otherwise the answer is what
    // set_properties gave, none if it was never called.
    if (auto result = script_.call("properties"); !result) return std::unexpected(result.error());
    std::lock_guard lock(mutex_);
    return properties_;
}

ble::PlatformResult<void> FakePeripheral::connect() { return script_.call("connect"); }
ble::PlatformResult<void> FakePeripheral::disconnect() { return script_.call("disconnect"); }
ble::PlatformResult<void> FakePeripheral::discover_services() { return script_.call("discover"); }

std::vector<ble::ServiceInfo> FakePeripheral::services() {
    std::lock_guard lock(mutex_);
    return services_;
}

ble::PlatformResult<Bytes> FakePeripheral::read(const ble::CharacteristicInfo& chr) {
    // Logged as "read " followed by the short uuid. A characteristic with no value set reads as
    // empty bytes, not as an error.
    if (auto result = script_.call("read " + ble::short_uuid(chr.uuid)); !result) return std::unexpected(result.error());
    std::lock_guard lock(mutex_);
    auto value = values_.find(chr.uuid);
    return value == values_.end() ? Bytes{} : value->second;
}

ble::PlatformResult<void> FakePeripheral::subscribe(const ble::CharacteristicInfo& chr) {
    return script_.call("subscribe " + ble::short_uuid(chr.uuid));
}

ble::PlatformResult<std::shared_ptr<ble::Stream<ble::Notification>>> FakePeripheral::notifications() {
    if (auto result = script_.call("notifications"); !result) return std::unexpected(result.error());
    std::lock_guard lock(mutex_);
    // Each successful call replaces the kept stream, so stream() returns only the newest one. A
    // failed call leaves the earlier stream in place.
    stream_ = std::make_shared<ble::Stream<ble::Notification>>();
    return stream_;
}

ble::PlatformResult<void> FakePeripheral::write(const ble::CharacteristicInfo& chr, const Bytes& data,
                                                ble::WriteType type) {
    std::string uuid = ble::short_uuid(chr.uuid);
    auto result = script_.call("write " + uuid);
    // The detail is logged after the call's own entry even when the call is scripted to fail, so
    // the log shows what was attempted.
    script_.note(uuid + " " + text::hex_encode(data) +
             (type == ble::WriteType::WithResponse ? " with response" : " without response"));
    return result;
}

// FakeAdapter

void FakeAdapter::add(std::shared_ptr<FakePeripheral> peripheral) {
    std::lock_guard lock(mutex_);
    peripherals_.push_back(std::move(peripheral));
}

void FakeAdapter::remove(const Address& address) {
    std::lock_guard lock(mutex_);
    // Removes every peripheral with that address, not just the first.
    std::erase_if(peripherals_, [&](const auto& p) { return p->address() == address; });
}

void FakeAdapter::preload(std::vector<ble::AdapterEvent> events) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier preload; only the next successful events() call takes these.
    preload_ = std::move(events);
}

std::shared_ptr<ble::Stream<ble::AdapterEvent>> FakeAdapter::stream() const {
    std::lock_guard lock(mutex_);
    return stream_;
}

std::size_t FakeAdapter::streams_made() const {
    std::lock_guard lock(mutex_);
    return streams_made_;
}

ble::PlatformResult<std::shared_ptr<ble::Stream<ble::AdapterEvent>>> FakeAdapter::events() {
    if (auto result = script_.call("events"); !result) return std::unexpected(result.error());
    std::lock_guard lock(mutex_);
    stream_ = std::make_shared<ble::Stream<ble::AdapterEvent>>();
    // Pushed before the stream is returned, so its reader sees them first. The preload is then
    // emptied so a later stream starts empty.
    for (auto& event : preload_) stream_->push(std::move(event));
    preload_.clear();
    // Counts only successful calls, since a scripted failure returned above.
    ++streams_made_;
    return stream_;
}

ble::PlatformResult<void> FakeAdapter::start_scan() { return script_.call("start_scan"); }
ble::PlatformResult<void> FakeAdapter::stop_scan() { return script_.call("stop_scan"); }

ble::PlatformResult<std::vector<std::shared_ptr<ble::Peripheral>>> FakeAdapter::peripherals() {
    if (auto result = script_.call("peripherals"); !result) return std::unexpected(result.error());
    std::lock_guard lock(mutex_);
    // The stored FakePeripheral pointers are copied and converted up to ble::Peripheral.
    return std::vector<std::shared_ptr<ble::Peripheral>>(peripherals_.begin(), peripherals_.end());
}

ble::PlatformResult<std::shared_ptr<ble::Peripheral>> FakeAdapter::peripheral(const Address& address) {
    // Looked up for every advert: not logged, so the log shows the radio's own steps.
    std::lock_guard lock(mutex_);
    for (const auto& p : peripherals_) {
        if (p->address() == address) return p;
    }
    return std::unexpected(ble::PlatformError{"no such peripheral"});
}

// FakeCentral

FakeCentral::FakeCentral() = default;

void FakeCentral::set_adapters_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

void FakeCentral::remove_adapters() {
    std::lock_guard lock(mutex_);
    // The adapter object is kept, so restoring gives back the same adapter with its peripherals
    // and script.
    present_ = false;
}

void FakeCentral::restore_adapters() {
    std::lock_guard lock(mutex_);
    present_ = true;
}

ble::PlatformResult<std::vector<std::shared_ptr<ble::Adapter>>> FakeCentral::adapters() {
    std::lock_guard lock(mutex_);
    // A set error takes precedence over present_, whether adapters are present or not.
    if (error_) return std::unexpected(ble::PlatformError{*error_});
    if (!present_) return std::vector<std::shared_ptr<ble::Adapter>>{};
    return std::vector<std::shared_ptr<ble::Adapter>>{adapter_};
}

}  // namespace movra::test
