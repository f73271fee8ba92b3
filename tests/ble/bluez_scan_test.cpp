// The BlueZ backend against a stand-in daemon on a private bus: adapters, their errors, the
// adapter's events and scanning.

#include <gtest/gtest.h>

#include <variant>

#include <fmt/format.h>

#include "ble/bluez/bluez.hpp"
#include "ble/layer.hpp"
#include "support/bluez_mock.hpp"

namespace movra::ble {
namespace {

using test::BluezMock;
using test::SystemBusAddress;
using test::take;
using test::Took;

// Tests of adapter listing and scanning. Each test calls start itself because some need a daemon
// without an adapter or no daemon at all.
class BluezScan : public test::BluezTest {
protected:
    std::string add_device(const std::string& props) { return on_device("add_device", "\"props\": " + props); }
    std::string advertise(const std::string& props) { return on_device("advertise", "\"props\": " + props); }
    // The events of the first adapter, with scanning started.
    std::shared_ptr<Stream<AdapterEvent>> scanning(std::shared_ptr<Adapter>& adapter) {
        adapter = first_adapter();
        if (!adapter) return nullptr;
        auto events = adapter->events();
        EXPECT_TRUE(events);
        EXPECT_TRUE(adapter->start_scan());
        return events ? *events : nullptr;
    }
};

TEST_F(BluezScan, AdapterListingReportsTheBusErrorByNameAndMessage) {
    struct Case {
        const char* what;
        bool bus;
        std::string error_start;
    };
    // With no bus at the address, the listing fails with FileNotFound. With a bus but no daemon,
    // it fails with ServiceUnknown.
    const Case cases[] = {
        {"no bus at all", false, "org.freedesktop.DBus.Error.FileNotFound: "},
        {"a bus without the daemon", true, "org.freedesktop.DBus.Error.ServiceUnknown: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BluezMock> bus;
        // A path that does not exist, so no bus can be found there.
        std::string address = "unix:path=/nonexistent/movra-test-bus";
        if (c.bus) {
            auto started = BluezMock::start({.daemon = false});
            ASSERT_TRUE(started) << started.error();
            bus = std::move(*started);
            address = bus->address();
        }
        // Built before the central is made. It lasts only until the end of this pass of the loop.
        SystemBusAddress pointed(address);
        auto listed = make_bluez_central()->adapters();
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().text.starts_with(c.error_start)) << listed.error().text;
    }
}

// A daemon with no adapter gives a successful, empty list, not an error.
TEST_F(BluezScan, ADaemonWithoutAdapterListsNone) {
    start({.adapter = false});
    auto adapters = central->adapters();
    ASSERT_TRUE(adapters) << adapters.error().text;
    EXPECT_TRUE(adapters->empty());
}

// The central keeps no earlier failure: once the daemon is up, the same central lists its one
// adapter.
TEST_F(BluezScan, ADaemonThatStartsLaterIsFound) {
    start({.daemon = false});
    ASSERT_FALSE(central->adapters());
    auto started = mock->start_daemon();
    ASSERT_TRUE(started) << started.error();
    auto adapters = central->adapters();
    ASSERT_TRUE(adapters) << adapters.error().text;
    EXPECT_EQ(adapters->size(), 1u);
}

TEST_F(BluezScan, PeripheralsCarryTheirAddressInWrittenOrderAndOnlyRealNames) {
    struct Case {
        const char* props;
        std::optional<std::string> name;
        std::optional<std::string> local_name;
    };
    // Only a Name property gives a name. local_name falls back to the alias when no Name is set.
    const Case cases[] = {
        {R"({})", std::nullopt, std::nullopt},  // alias is the dashed address: no name
        {R"({"Name": "HRM-1"})", "HRM-1", "HRM-1"},
        {R"({"Alias": "Kitchen scale"})", std::nullopt, "Kitchen scale"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.props);
        // The reply to add_device starts with the key "path", so the key is found at index 2.
        ASSERT_EQ(add_device(c.props).find("path"), 2u);
        auto found = first_adapter()->peripherals();
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front()->address(), DEVICE);
        auto props = found->front()->properties();
        ASSERT_TRUE(props && *props);
        EXPECT_EQ((*props)->name, c.name);
        EXPECT_EQ((*props)->local_name, c.local_name);
        // The device is removed after each case, so the next case again finds exactly one
        // peripheral.
        on_device("remove_device");
    }
}

TEST_F(BluezScan, APeripheralIsLookedUpByAddress) {
    start();
    add_device(R"({"Name": "HRM-1", "RSSI": -61, "UUIDs": ["180d"]})");
    auto scanner = first_adapter();
    auto found = scanner->peripheral(DEVICE);
    ASSERT_TRUE(found) << found.error().text;
    auto props = (*found)->properties();
    ASSERT_TRUE(props && *props);
    EXPECT_EQ((*props)->rssi, -61);
    EXPECT_EQ((*props)->services, std::vector<Uuid>{base_uuid(0x180d)});
    Address other = DEVICE;
    // This address differs from DEVICE only in its last byte, so the lookup must fail.
    other[5] = 0x5B;
    EXPECT_FALSE(scanner->peripheral(other));
}

// The state shows the discovery filter set to low energy with duplicate data on.
TEST_F(BluezScan, ScanningAsksForLowEnergyWithDuplicateData) {
    start();
    auto scanner = first_adapter();
    ASSERT_TRUE(scanner->start_scan());
    EXPECT_EQ(mock->command(R"({"op": "state"})"),
              R"({"discovering": true, "filter": {"DuplicateData": true, "Transport": "le"}, "writes": []})");
    // Already discovering for this program: still a success.
    EXPECT_TRUE(scanner->start_scan());
    // The first stop succeeds. A second stop, with nothing left to stop, fails.
    EXPECT_TRUE(scanner->stop_scan());
    EXPECT_FALSE(scanner->stop_scan());
}

// With the adapter powered off, the daemon's NotReady error is passed on as it is.
TEST_F(BluezScan, AnAdapterThatIsOffCannotScan) {
    start();
    mock->command(R"({"op": "power", "on": false})");
    auto started = first_adapter()->start_scan();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "org.bluez.Error.NotReady: Resource Not Ready");
}

// One signal carrying four advertised properties gives four events in a fixed order: RSSI,
// services, service data, then manufacturer data. Name produces no event.
TEST_F(BluezScan, ADeviceThatAppearsGivesOneEventPerAdvertisedProperty) {
    start();
    std::shared_ptr<Adapter> scanner;
    auto events = scanning(scanner);
    ASSERT_TRUE(events);
    add_device(R"({"Name": "HRM-1", "RSSI": -70, "UUIDs": ["180d"], "ServiceData": {"180d": "aa"},
                   "ManufacturerData": {"89": "0102"}})");
    std::vector<AdapterEvent> got(4);
    for (auto& event : got) ASSERT_EQ(take(*events, event), Took::Item);
    for (const auto& event : got) EXPECT_EQ(event.address, DEVICE);
    // What one signal says is one advertisement: the events after its first continue it.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].continues, i > 0) << i;
    ASSERT_TRUE(std::holds_alternative<RssiEvent>(got[0].kind));
    EXPECT_EQ(std::get<RssiEvent>(got[0].kind).rssi, -70);
    ASSERT_TRUE(std::holds_alternative<ServicesEvent>(got[1].kind));
    EXPECT_EQ(std::get<ServicesEvent>(got[1].kind).services, std::vector<Uuid>{base_uuid(0x180d)});
    ASSERT_TRUE(std::holds_alternative<ServiceDataEvent>(got[2].kind));
    EXPECT_EQ(std::get<ServiceDataEvent>(got[2].kind).data,
              (std::vector<std::pair<Uuid, Bytes>>{{base_uuid(0x180d), Bytes{0xaa}}}));
    ASSERT_TRUE(std::holds_alternative<ManufacturerDataEvent>(got[3].kind));
    // The manufacturer key "89" in the props is decimal, so it arrives as company 0x59.
    EXPECT_EQ(std::get<ManufacturerDataEvent>(got[3].kind).data, (std::map<std::uint16_t, Bytes>{{0x59, {1, 2}}}));
}

// Identical manufacturer data sent twice gives two events, and neither continues the other.
TEST_F(BluezScan, TheSameManufacturerDataTwiceInARowArrivesTwice) {
    start();
    add_device(R"({"Name": "HRM-1"})");
    std::shared_ptr<Adapter> scanner;
    auto events = scanning(scanner);
    ASSERT_TRUE(events);
    const std::map<std::uint16_t, Bytes> expected{{0x59, {1, 2}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(advertise(R"({"ManufacturerData": {"89": "0102"}})"), R"({"sent": true})");
        AdapterEvent event;
        ASSERT_EQ(take(*events, event), Took::Item);
        EXPECT_EQ(event.address, DEVICE);
        EXPECT_FALSE(event.continues) << "a signal of its own is an advertisement of its own";
        ASSERT_TRUE(std::holds_alternative<ManufacturerDataEvent>(event.kind));
        EXPECT_EQ(std::get<ManufacturerDataEvent>(event.kind).data, expected);
    }
    // A signal strength change alone is one event, and the cache answers it at once.
    ASSERT_EQ(advertise(R"({"RSSI": -40})"), R"({"sent": true})");
    AdapterEvent event;
    ASSERT_EQ(take(*events, event), Took::Item);
    ASSERT_TRUE(std::holds_alternative<RssiEvent>(event.kind));
    // The cache reflects the new RSSI of -40 by the time its event has been taken.
    auto props = scanner->peripheral(DEVICE).value()->properties();
    ASSERT_TRUE(props && *props);
    EXPECT_EQ((*props)->rssi, -40);
}

// The adapter keeps no strong hold on a stream its consumer has let go. The weak pointer expires
// at once, and a new events() call still delivers.
TEST_F(BluezScan, AStreamItsConsumerDropsIsNotKept) {
    start();
    std::shared_ptr<Adapter> scanner;
    auto dropped = scanning(scanner);
    ASSERT_TRUE(dropped);
    std::weak_ptr<Stream<AdapterEvent>> watch = dropped;
    dropped.reset();
    EXPECT_TRUE(watch.expired());
    auto events = scanner->events();
    ASSERT_TRUE(events);
    add_device(R"({"RSSI": -70})");
    AdapterEvent event;
    ASSERT_EQ(take(**events, event), Took::Item);
    EXPECT_TRUE(std::holds_alternative<RssiEvent>(event.kind));
}

TEST_F(BluezScan, EventsEndWhenTheAdapterGoes) {
    start();
    auto events = first_adapter()->events();
    ASSERT_TRUE(events);
    // Removing the adapter ends its stream, and the next listing is empty rather than an error.
    mock->command(R"({"op": "remove_adapter"})");
    AdapterEvent event;
    EXPECT_EQ(take(**events, event), Took::Ended);
    auto adapters = central->adapters();
    ASSERT_TRUE(adapters);
    EXPECT_TRUE(adapters->empty());
}

TEST_F(BluezScan, EventsEndWhenTheDaemonLeavesTheBus) {
    start();
    std::shared_ptr<Adapter> scanner;
    auto events = scanning(scanner);
    ASSERT_TRUE(events);
    // The daemon leaving ends the stream, and the cached peripherals are emptied. The next listing
    // fails with ServiceUnknown.
    mock->stop_daemon();
    AdapterEvent event;
    EXPECT_EQ(take(*events, event), Took::Ended);
    auto found = scanner->peripherals();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    auto adapters = central->adapters();
    ASSERT_FALSE(adapters);
    EXPECT_TRUE(adapters.error().text.starts_with("org.freedesktop.DBus.Error.ServiceUnknown: "))
        << adapters.error().text;
}

TEST_F(BluezScan, EventsEndWhenTheBusGoesAndTheNextListingConnectsAfresh) {
    start();
    std::shared_ptr<Adapter> scanner;
    auto events = scanning(scanner);
    ASSERT_TRUE(events);
    // Stopping the bus ends the stream and makes start_scan fail.
    mock->stop_bus();
    AdapterEvent event;
    EXPECT_EQ(take(*events, event), Took::Ended);
    EXPECT_FALSE(scanner->start_scan());
    // The lost connection is not asked again: a new one finds no bus.
    auto adapters = central->adapters();
    ASSERT_FALSE(adapters);
    EXPECT_EQ(adapters.error().text, "System.Error.ECONNREFUSED: Failed to open bus (Connection refused)");
}

}  // namespace
}  // namespace movra::ble
