// Adverts per second out of the scanner: each manufacturer-data event costs one peripheral
// lookup and one properties query before its adverts exist. Measured over an in-memory central
// that answers at once, so the figure is the layer's own cost.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ble/central.hpp"
#include "ble/command.hpp"
#include "ble/scanner.hpp"

namespace {

using namespace movra::ble;

// Answers every call at once with success: properties give a fixed name, rssi and one service;
// reads give empty bytes; notifications give a new empty stream.
class InstantPeripheral : public Peripheral {
public:
    // Matches the address carried by the benchmark's event.
    Address address() const override { return {0xc0, 1, 2, 3, 4, 5}; }
    PlatformResult<std::optional<PeripheralProperties>> properties() override {
        return PeripheralProperties{.name = "Trainer", .rssi = -60, .services = {base_uuid(0x1826)}};
    }
    PlatformResult<void> connect() override { return {}; }
    PlatformResult<void> disconnect() override { return {}; }
    PlatformResult<void> discover_services() override { return {}; }
    std::vector<ServiceInfo> services() override { return {}; }
    PlatformResult<Bytes> read(const CharacteristicInfo&) override { return Bytes{}; }
    PlatformResult<void> subscribe(const CharacteristicInfo&) override { return {}; }
    PlatformResult<std::shared_ptr<Stream<Notification>>> notifications() override {
        return std::make_shared<Stream<Notification>>();
    }
    PlatformResult<void> write(const CharacteristicInfo&, const Bytes&, WriteType) override { return {}; }
};

// events() hands back the same stream member on every call, so events the benchmark pushes onto it
// reach the scanner.
class InstantAdapter : public Adapter {
public:
    std::shared_ptr<Stream<AdapterEvent>> stream = std::make_shared<Stream<AdapterEvent>>();
    std::shared_ptr<Peripheral> peripheral_ = std::make_shared<InstantPeripheral>();
    PlatformResult<std::shared_ptr<Stream<AdapterEvent>>> events() override { return stream; }
    PlatformResult<void> start_scan() override { return {}; }
    PlatformResult<void> stop_scan() override { return {}; }
    PlatformResult<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
        return std::vector<std::shared_ptr<Peripheral>>{peripheral_};
    }
    // Returns the one peripheral whatever address is asked for.
    PlatformResult<std::shared_ptr<Peripheral>> peripheral(const Address&) override { return peripheral_; }
};

// Offers a single adapter, the one whose stream the benchmark feeds.
class InstantCentral : public Central {
public:
    std::shared_ptr<InstantAdapter> adapter = std::make_shared<InstantAdapter>();
    PlatformResult<std::vector<std::shared_ptr<Adapter>>> adapters() override {
        return std::vector<std::shared_ptr<Adapter>>{adapter};
    }
};

// Each iteration pushes one manufacturer-data event and asks the scanner for an advert, so the
// time covers the event's handling, including the peripheral lookup and properties query.
void ScannerManufacturerAdverts(benchmark::State& state) {
    InstantCentral central;
    auto scanner = Scanner::open(central);
    if (!scanner) {
        state.SkipWithError(scanner.error().c_str());
        return;
    }
    // The event carries the peripheral's address and one manufacturer entry with eight bytes of
    // data.
    AdapterEvent event{{0xc0, 1, 2, 3, 4, 5},
                       ManufacturerDataEvent{{{0x0059, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}}}};
    // One advert is reused across iterations, and try_next_advert fills it.
    Advert advert;
    for (auto _ : state) {
        central.adapter->stream->push(event);
        benchmark::DoNotOptimize(scanner->try_next_advert(advert));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ScannerManufacturerAdverts);

// Each iteration sends one command and takes it back at once, so the time covers one send and one
// receive.
void CommandChannelSendReceive(benchmark::State& state) {
    auto [sender, receiver] = command_channel();
    RadioCommand command;
    for (auto _ : state) {
        // The WriteCommand is built anew on each iteration, so its construction is part of the
        // timing.
        sender.send(WriteCommand{"2ad9", {0x05, 0x96, 0x00}, true});
        benchmark::DoNotOptimize(receiver.try_receive(command));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CommandChannelSendReceive);

}  // namespace
