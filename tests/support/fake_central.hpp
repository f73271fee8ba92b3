#pragma once
// A scripted Bluetooth LE central for tests. Every operation answers what the test set up (an
// error text per operation name, or success); adapter events and notifications are pushed by the
// test and end when it says so; every call is recorded. Safe to drive from the test's thread
// while the radio task calls it from its own.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.hpp"
#include "support/call_log.hpp"

namespace movra::test {

using ble::Address;
using ble::Bytes;
using ble::Uuid;

// Scripted answers of one fake object: an error text per operation name (success otherwise), an
// action to run when an operation is called, and the log of calls.
class Script {
public:
    void fail(const std::string& operation, const std::string& error);
    void clear_failure(const std::string& operation);
    void on_call(const std::string& operation, std::function<void()> action);
    // Logs the call, runs its action, then answers its failure or success.
    ble::PlatformResult<void> call(const std::string& operation);
    // Logs a further detail of a call.
    void note(std::string detail) { log_.add(std::move(detail)); }
    const CallLog& log() const { return log_; }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, std::function<void()>> actions_;
    CallLog log_;
};

class FakePeripheral : public ble::Peripheral {
public:
    explicit FakePeripheral(Address address) : address_(address) {}

    // Script. Operation names: "properties", "connect", "disconnect", "discover", "notifications",
    // "read <uuid>", "subscribe <uuid>", "write <uuid>" (uuid as short_uuid gives it).
    void fail(const std::string& operation, const std::string& error) { script_.fail(operation, error); }
    void clear_failure(const std::string& operation) { script_.clear_failure(operation); }
    void on_call(const std::string& operation, std::function<void()> action) {
        script_.on_call(operation, std::move(action));
    }
    void set_properties(std::optional<ble::PeripheralProperties> properties);
    // Services and characteristics as the test lists them (the platform's order is not trusted).
    void add_service(Uuid service, std::vector<std::pair<Uuid, std::uint8_t>> characteristics);
    void set_value(Uuid characteristic, Bytes value);

    // The stream made by the last notifications() call (null before it).
    std::shared_ptr<ble::Stream<ble::Notification>> stream() const;
    const CallLog& log() const { return script_.log(); }
    std::vector<std::string> calls() const { return script_.log().calls(); }

    Address address() const override { return address_; }
    ble::PlatformResult<std::optional<ble::PeripheralProperties>> properties() override;
    ble::PlatformResult<void> connect() override;
    ble::PlatformResult<void> disconnect() override;
    ble::PlatformResult<void> discover_services() override;
    std::vector<ble::ServiceInfo> services() override;
    ble::PlatformResult<Bytes> read(const ble::CharacteristicInfo& chr) override;
    ble::PlatformResult<void> subscribe(const ble::CharacteristicInfo& chr) override;
    ble::PlatformResult<std::shared_ptr<ble::Stream<ble::Notification>>> notifications() override;
    ble::PlatformResult<void> write(const ble::CharacteristicInfo& chr, const Bytes& data,
                                    ble::WriteType type) override;

private:
    Address address_;
    Script script_;
    mutable std::mutex mutex_;
    std::optional<ble::PeripheralProperties> properties_;
    std::vector<ble::ServiceInfo> services_;
    std::map<Uuid, Bytes> values_;
    std::shared_ptr<ble::Stream<ble::Notification>> stream_;
};

class FakeAdapter : public ble::Adapter {
public:
    // Operation names: "events", "start_scan", "stop_scan", "peripherals".
    void fail(const std::string& operation, const std::string& error) { script_.fail(operation, error); }
    void clear_failure(const std::string& operation) { script_.clear_failure(operation); }
    void add(std::shared_ptr<FakePeripheral> peripheral);
    void remove(const Address& address);
    // Events already queued in the next stream that events() makes.
    void preload(std::vector<ble::AdapterEvent> events);

    // The stream made by the last events() call (null before it), and how many were made.
    std::shared_ptr<ble::Stream<ble::AdapterEvent>> stream() const;
    std::size_t streams_made() const;
    const CallLog& log() const { return script_.log(); }
    std::vector<std::string> calls() const { return script_.log().calls(); }

    ble::PlatformResult<std::shared_ptr<ble::Stream<ble::AdapterEvent>>> events() override;
    ble::PlatformResult<void> start_scan() override;
    ble::PlatformResult<void> stop_scan() override;
    ble::PlatformResult<std::vector<std::shared_ptr<ble::Peripheral>>> peripherals() override;
    ble::PlatformResult<std::shared_ptr<ble::Peripheral>> peripheral(const Address& address) override;

private:
    Script script_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakePeripheral>> peripherals_;
    std::shared_ptr<ble::Stream<ble::AdapterEvent>> stream_;
    std::size_t streams_made_ = 0;
    std::vector<ble::AdapterEvent> preload_;
};

class FakeCentral : public ble::Central {
public:
    // One adapter unless the test says otherwise.
    FakeCentral();
    void set_adapters_error(std::optional<std::string> error);
    void remove_adapters();
    void restore_adapters();
    FakeAdapter& adapter() { return *adapter_; }

    ble::PlatformResult<std::vector<std::shared_ptr<ble::Adapter>>> adapters() override;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_;
    bool present_ = true;
    std::shared_ptr<FakeAdapter> adapter_ = std::make_shared<FakeAdapter>();
};

}  // namespace movra::test
