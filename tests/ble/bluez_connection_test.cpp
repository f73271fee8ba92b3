// The BlueZ backend against a stand-in daemon on a private bus: the connection walk, reads,
// subscriptions and their notifications, writes, and the ways a link ends.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <fmt/format.h>

#include "ble/bluez/bluez.hpp"
#include "ble/bluez/bluez_objects.hpp"
#include "ble/layer.hpp"
#include "support/bluez_mock.hpp"

namespace movra::ble {
namespace {

using test::BluezMock;
using test::take;
using test::Took;

constexpr const char* NUS = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* NUS_TX = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* NUS_RX = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";

// Services and characteristics out of UUID order, as a device may list them.
const char* const GATT = R"([
  {"uuid": "180d", "characteristics": [
    {"uuid": "2a39", "flags": ["write"]},
    {"uuid": "2a37", "flags": ["notify"]},
    {"uuid": "2a38", "flags": ["read"], "value": "01"}]},
  {"uuid": "1800", "characteristics": [{"uuid": "2a00", "flags": ["read"], "value": "48524d"}]},
  {"uuid": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "characteristics": [
    {"uuid": "6e400003-b5a3-f393-e0a9-e50e24dcca9e", "flags": ["read", "notify"], "value": "0a"},
    {"uuid": "6e400002-b5a3-f393-e0a9-e50e24dcca9e",
     "flags": ["write", "write-without-response", "authenticated-signed-writes"]}]}
])";

// The text must parse; it is used only with the literal UUIDs of this file.
Uuid uuid(const char* text) { return parse_uuid(text).value(); }

class BluezConnection : public test::BluezTest {
protected:
    void SetUp() override { start(); }
    // Adds the device and answers its peripheral.
    std::shared_ptr<Peripheral> device(const char* resolve = "auto") {
        on_device("add_device", fmt::format(R"("gatt": {}, "resolve": "{}")", GATT, resolve));
        auto adapters = central->adapters();
        // EXPECT is used rather than ASSERT because ASSERT_* only works in functions returning
        // void. Returning nullptr leaves callers to stop with their own ASSERT_TRUE.
        EXPECT_TRUE(adapters && adapters->size() == 1);
        if (!adapters || adapters->empty()) return nullptr;
        auto found = adapters->front()->peripheral(DEVICE);
        EXPECT_TRUE(found);
        return found ? *found : nullptr;
    }
    // A connected device with its services resolved.
    std::shared_ptr<Peripheral> connected() {
        auto peripheral = device();
        if (!peripheral) return nullptr;
        EXPECT_TRUE(peripheral->connect());
        auto discovered = peripheral->discover_services();
        EXPECT_TRUE(discovered) << discovered.error().text;
        return peripheral;
    }
    // A linear search of the flat characteristic list. On a miss it records a failure and returns
    // a default CharacteristicInfo, so the test continues.
    static CharacteristicInfo chr(const std::shared_ptr<Peripheral>& peripheral, const char* text) {
        for (const auto& info : peripheral->characteristics()) {
            if (info.uuid == uuid(text)) return info;
        }
        ADD_FAILURE() << "no characteristic " << text;
        return {};
    }
    std::string notify(const char* characteristic, const char* value) {
        return on_device("notify", fmt::format(R"("characteristic": "{}", "value": "{}")", characteristic, value));
    }
};

// GATT lists service 180d before 1800, and 2a39 before 2a37 and 2a38. The walk must sort both
// levels. 16-bit UUIDs expand on the Bluetooth base UUID, which begins 0000, so they sort before
// the 6e40 service.
TEST_F(BluezConnection, TheWalkListsServicesInUuidOrderWithTheirPropertyBits) {
    auto peripheral = connected();
    ASSERT_TRUE(peripheral);
    auto services = peripheral->services();
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(services[0].uuid, base_uuid(0x1800));
    EXPECT_EQ(services[1].uuid, base_uuid(0x180d));
    EXPECT_EQ(services[2].uuid, uuid(NUS));
    ASSERT_EQ(services[1].characteristics.size(), 3u);
    EXPECT_EQ(services[1].characteristics[0].uuid, base_uuid(0x2a37));
    EXPECT_EQ(services[1].characteristics[0].properties, PROP_NOTIFY);
    EXPECT_EQ(services[1].characteristics[1].uuid, base_uuid(0x2a38));
    EXPECT_EQ(services[1].characteristics[1].properties, PROP_READ);
    EXPECT_EQ(services[1].characteristics[2].uuid, base_uuid(0x2a39));
    // Each characteristic carries the UUID of the service it belongs to.
    EXPECT_EQ(services[1].characteristics[2].service, base_uuid(0x180d));
    ASSERT_EQ(services[2].characteristics.size(), 2u);
    // The characteristic ending 0002 sorts before the one ending 0003, though GATT lists them the
    // other way round.
    EXPECT_EQ(services[2].characteristics[0].uuid, uuid(NUS_RX));
    // The "authenticated-signed-writes" flag adds no bit: the result is exactly these two.
    EXPECT_EQ(services[2].characteristics[0].properties, PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE);
    EXPECT_EQ(services[2].characteristics[1].properties, PROP_READ | PROP_NOTIFY);

    // The flat list is in service order, then UUID order within each service, so 2a00 of service
    // 1800 comes first.
    std::vector<Uuid> order;
    for (const auto& info : peripheral->characteristics()) order.push_back(info.uuid);
    EXPECT_EQ(order, (std::vector<Uuid>{base_uuid(0x2a00), base_uuid(0x2a37), base_uuid(0x2a38), base_uuid(0x2a39),
                                        uuid(NUS_RX), uuid(NUS_TX)}));
}

TEST_F(BluezConnection, ReadsAndASubscriptionDeliverOnlyNotifications) {
    auto peripheral = connected();
    ASSERT_TRUE(peripheral);
    // The stream is opened before any subscription so that no notification can be missed.
    auto stream = peripheral->notifications();
    ASSERT_TRUE(stream);
    EXPECT_EQ(peripheral->read(chr(peripheral, "2a38")), Bytes{0x01});
    EXPECT_EQ(peripheral->read(chr(peripheral, "2a00")), (Bytes{'H', 'R', 'M'}));
    ASSERT_TRUE(peripheral->subscribe(chr(peripheral, "2a37")));
    ASSERT_EQ(notify("2a37", "0a0b"), R"({"sent": true})");
    Notification got;
    ASSERT_EQ(take(**stream, got), Took::Item);
    EXPECT_EQ(got.characteristic, base_uuid(0x2a37));
    EXPECT_EQ(got.value, (Bytes{0x0a, 0x0b}));

    // A read of a subscribed characteristic changes its value too; that is no notification.
    ASSERT_TRUE(peripheral->subscribe(chr(peripheral, NUS_TX)));
    EXPECT_EQ(peripheral->read(chr(peripheral, NUS_TX)), Bytes{0x0a});
    ASSERT_EQ(notify(NUS_TX, "0b"), R"({"sent": true})");
    ASSERT_EQ(take(**stream, got), Took::Item);
    EXPECT_EQ(got.characteristic, uuid(NUS_TX));
    EXPECT_EQ(got.value, Bytes{0x0b});
}

TEST_F(BluezConnection, ReadAndSubscribeFailuresAreTheDaemonsErrors) {
    auto peripheral = connected();
    ASSERT_TRUE(peripheral);
    auto read = peripheral->read(chr(peripheral, "2a37"));
    ASSERT_FALSE(read);
    // 2a37 only notifies. The daemon's error arrives as its error name, a colon, then its message.
    EXPECT_EQ(read.error().text, "org.bluez.Error.NotPermitted: Read not permitted");
    auto subscribed = peripheral->subscribe(chr(peripheral, "2a38"));
    ASSERT_FALSE(subscribed);
    EXPECT_EQ(subscribed.error().text, "org.bluez.Error.NotSupported: Operation is not supported");
}

// WithResponse reaches the daemon as type "request" and WithoutResponse as "command", recorded in
// order with their bytes in hex.
TEST_F(BluezConnection, WritesGoWithTheirType) {
    auto peripheral = connected();
    ASSERT_TRUE(peripheral);
    auto rx = chr(peripheral, NUS_RX);
    ASSERT_TRUE(peripheral->write(rx, Bytes{0x01, 0x02}, WriteType::WithResponse));
    ASSERT_TRUE(peripheral->write(rx, Bytes{0x03}, WriteType::WithoutResponse));
    // Discovering is false and the filter is empty because this test never starts a scan.
    EXPECT_EQ(mock->command(R"({"op": "state"})"),
              fmt::format(R"({{"discovering": false, "filter": {{}}, "writes": [["{0}", "request", "0102"], )"
                          R"(["{0}", "command", "03"]]}})",
                          NUS_RX));
}

TEST_F(BluezConnection, TheNotificationStreamEndsWithTheLink) {
    struct Case {
        const char* what;
        std::function<void()> end;
        bool fresh_daemon;  // else the stand-in of the case before, which still knows no such device
    };
    const Case cases[] = {
        {"the device is removed", [this] { on_device("remove_device"); }, false},
        {"the link drops", [this] { on_device("drop_link"); }, false},
        {"the daemon leaves the bus", [this] { mock->stop_daemon(); }, true},
    };
    // Each pass builds a new connected peripheral, subscribes, ends the link one way, and checks
    // the stream ends rather than hanging.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case stopped the daemon, so this one needs a new daemon before connecting.
        if (c.fresh_daemon) restart_daemon();
        auto peripheral = connected();
        ASSERT_TRUE(peripheral);
        auto stream = peripheral->notifications();
        ASSERT_TRUE(stream);
        ASSERT_TRUE(peripheral->subscribe(chr(peripheral, "2a37")));
        c.end();
        Notification got;
        EXPECT_EQ(take(**stream, got), Took::Ended);
        // A new stream of a link that is gone has ended already.
        auto again = peripheral->notifications();
        ASSERT_TRUE(again);
        EXPECT_EQ(take(**again, got), Took::Ended);
    }
}

// disconnect returns only once the link is gone. By then the stream has already ended and the
// service list is cleared.
TEST_F(BluezConnection, DisconnectWaitsForTheLinkToGo) {
    auto peripheral = connected();
    ASSERT_TRUE(peripheral);
    // Connecting a connected device is no failure.
    EXPECT_TRUE(peripheral->connect());
    auto stream = peripheral->notifications();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(peripheral->disconnect());
    Notification got;
    EXPECT_EQ(take(**stream, got), Took::Ended);
    EXPECT_TRUE(peripheral->services().empty());
}

TEST_F(BluezConnection, DiscoveryWaitsForTheServicesAndFailsWhenTheLinkDrops) {
    auto peripheral = device("manual");
    ASSERT_TRUE(peripheral);
    ASSERT_TRUE(peripheral->connect());
    auto discovery = std::async(std::launch::async, [&] { return peripheral->discover_services(); });
    ASSERT_EQ(on_device("resolve"), "{}");
    ASSERT_EQ(discovery.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(discovery.get());
    EXPECT_EQ(peripheral->services().size(), 3u);

    // The link is dropped, connected again, then dropped before discovery. Discovery on the
    // unresolved link must fail with the text below.
    ASSERT_EQ(on_device("drop_link"), "{}");
    ASSERT_TRUE(peripheral->connect());
    ASSERT_EQ(on_device("drop_link"), "{}");
    auto failed = peripheral->discover_services();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "the device disconnected before its services were resolved");
}

TEST_F(BluezConnection, AGoneDeviceHasNoProperties) {
    auto peripheral = device();
    ASSERT_TRUE(peripheral);
    ASSERT_EQ(on_device("remove_device"), "{}");
    // The removal reaches the central's copy in its own time; properties() answers from it.
    auto adapters = central->adapters();
    ASSERT_TRUE(adapters);
    // The call itself succeeds, but the answer holds no properties: an unknown device is not an
    // error here.
    auto props = peripheral->properties();
    ASSERT_TRUE(props);
    EXPECT_FALSE(*props);
    // A device the daemon no longer has cannot be connected.
    EXPECT_FALSE(peripheral->connect());
}

// Hex digits may be either case. Only colons separate the pairs. Exactly six two-digit pairs are
// needed, and a space inside a pair fails.
TEST(BluezAddress, OnlyTheColonFormWithSixHexPairsIsAnAddress) {
    struct Case {
        const char* text;
        std::optional<Address> address;
    };
    const Case cases[] = {
        {"C0:11:22:33:44:5A", Address{0xC0, 0x11, 0x22, 0x33, 0x44, 0x5A}},
        {"c0:11:22:33:44:5a", Address{0xC0, 0x11, 0x22, 0x33, 0x44, 0x5A}},
        {"C0-11-22-33-44-5A", std::nullopt},
        {"C0:11:22:33:44", std::nullopt},
        {"C0:11:22:33:44:5G", std::nullopt},
        {"C0:11:22:33:44: 5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_address(c.text), c.address);
    }
}

}  // namespace
}  // namespace movra::ble
