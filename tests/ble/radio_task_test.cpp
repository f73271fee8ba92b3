/*
 * Tests the radio task, which runs on its own thread over a fake central, reports to a recording
 * host, and is driven by commands sent over the channel. The task opens a scanner, retrying while
 * that fails, and hands adverts to the host while scanning. On a connect command it connects, then
 * serves notifications and writes. When the link is lost, dropped or no longer wanted, it scans
 * again. Host calls are logged as text lines (status, advert, connected, notify, tx, stop, keeps)
 * whose order the tests check; closing the channel ends the task.
 */
#include "ble/radio_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_central.hpp"
#include "support/radio_thread.hpp"
#include "support/recording_host.hpp"

namespace movra::ble {
namespace {

using namespace std::chrono_literals;
using test::FakeCentral;
using test::FakePeripheral;
using test::RecordingHost;
using test::strings;

constexpr Address BIKE = {0xc0, 0x01, 0x02, 0x03, 0x04, 0x05};
constexpr Address STRAP = {0xd0, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
// The ids are the addresses in uppercase colon text; the task's lookup matches them exactly.
const std::string BIKE_ID = "C0:01:02:03:04:05";
const std::string STRAP_ID = "D0:0A:0B:0C:0D:0E";

// Each fake device has one readable, one notifying and one writable-and-indicating characteristic,
// so a connect makes one read and two subscriptions.
std::shared_ptr<FakePeripheral> device(Address address) {
    auto p = std::make_shared<FakePeripheral>(address);
    p->add_service(base_uuid(0x1826), {{base_uuid(0x2acc), PROP_READ},
                                       {base_uuid(0x2ad2), PROP_NOTIFY},
                                       {base_uuid(0x2ad9), PROP_WRITE | PROP_INDICATE}});
    p->set_value(base_uuid(0x2acc), {0x0e, 0x50});
    return p;
}

// The radio task on its own thread over a fake central; closing the channel ends it.
struct Radio {
    FakeCentral central;
    RecordingHost host;
    std::shared_ptr<FakePeripheral> bike = device(BIKE);
    std::shared_ptr<FakePeripheral> strap = device(STRAP);
    // Both channel ends are optional: start moves the receiver into the task, and resetting the
    // sender is what closes the channel.
    std::optional<CommandSender> sender;
    std::optional<CommandReceiver> receiver;
    test::RadioThread thread;

    // Both devices are listed by the adapter before the task starts, so a lookup can find either.
    Radio() {
        central.adapter().add(bike);
        central.adapter().add(strap);
        auto [s, r] = command_channel();
        sender.emplace(std::move(s));
        receiver.emplace(std::move(r));
    }
    // Moves the receiver into the task thread; FAST_RADIO is the default set of options.
    void start(RadioOptions options = test::FAST_RADIO) { thread.start(central, host, std::move(*receiver), options); }
    // Stopping in the destructor ends the task even when an assertion returned early from the
    // test.
    ~Radio() { stop(); }
    // Closes the channel and waits for the task to end.
    void stop() {
        sender.reset();
        thread.join();
    }
    void send(RadioCommand command) { sender->send(std::move(command)); }
    std::vector<std::string> statuses() const { return host.calls("status "); }
    // Waits for scanning first so the connect is taken while scanning, then waits for the
    // connected status.
    void connect_bike() {
        ASSERT_TRUE(host.wait_for("status scanning"));
        send(ConnectCommand{BIKE_ID});
        ASSERT_TRUE(host.wait_for("status connected"));
    }
};

TEST(RadioTask, OpeningFailsAndRetriesUntilAnAdapterComes) {
    struct Case {
        std::function<void(FakeCentral&)> break_it;
        std::function<void(FakeCentral&)> mend_it;
        std::string status;
    };
    // Each case breaks a different opening step, and the status names that step's failure. Each
    // retry publishes it again, so three are awaited before the step is mended.
    const Case cases[] = {
        {[](FakeCentral& c) { c.remove_adapters(); }, [](FakeCentral& c) { c.restore_adapters(); },
         "status error: this computer has no Bluetooth adapter"},
        {[](FakeCentral& c) { c.set_adapters_error("service down"); },
         [](FakeCentral& c) { c.set_adapters_error(std::nullopt); }, "status error: Bluetooth: service down"},
        {[](FakeCentral& c) { c.adapter().fail("start_scan", "off"); },
         [](FakeCentral& c) { c.adapter().clear_failure("start_scan"); },
         "status error: could not start scanning (is Bluetooth on, and is this program allowed to use it?): off"},
    };
    for (const auto& c : cases) {
        Radio radio;
        c.break_it(radio.central);
        radio.start();
        // Every attempt publishes the status again.
        ASSERT_TRUE(radio.host.wait_for(c.status, 3)) << c.status;
        c.mend_it(radio.central);
        ASSERT_TRUE(radio.host.wait_for("status scanning"));
        auto statuses = radio.statuses();
        EXPECT_EQ(statuses.back(), "status scanning");
        // Every status before the last is the same error, so no other status came between the
        // retries.
        EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end() - 1, [&](auto& s) { return s == c.status; }));
    }
}

TEST(RadioTask, AStopIsSeenWhileOpeningKeepsFailing) {
    Radio radio;
    radio.central.remove_adapters();
    // A one-hour retry leaves the task waiting to retry; stop returning at once shows that this
    // wait watches the channel.
    radio.start({.open_retry = std::chrono::hours(1)});
    ASSERT_TRUE(radio.host.wait_for("status error: this computer has no Bluetooth adapter"));
    radio.stop();  // returns only when the task has ended
    // Only one opening attempt ran before the stop.
    EXPECT_EQ(radio.statuses().size(), 1u);
}

TEST(RadioTask, ScanningHandsOverAdvertsAndRefusesWrites) {
    Radio radio;
    radio.start();
    ASSERT_TRUE(radio.host.wait_for("status scanning"));
    // The advert line holds the company id low byte first, then its data: 0x0059 with 01 02 gives
    // 59000102.
    radio.central.adapter().stream()->push({BIKE, ManufacturerDataEvent{{{0x0059, {0x01, 0x02}}}}});
    ASSERT_TRUE(radio.host.wait_for("advert C0:01:02:03:04:05 59000102"));
    // While scanning, a write is answered with not connected, and a disconnect is ignored with no
    // status change.
    radio.send(WriteCommand{"2ad9", {0x00}, true});
    radio.send(DisconnectCommand{});
    ASSERT_TRUE(radio.host.wait_for("tx 2ad9 00 not connected"));
    radio.central.adapter().stream()->push({STRAP, ServicesEvent{{base_uuid(0x180d)}}});
    // A services-only advert has no manufacturer bytes, so the line ends right after the id.
    ASSERT_TRUE(radio.host.wait_for("advert D0:0A:0B:0C:0D:0E "));
    EXPECT_EQ(radio.statuses(), strings({"status scanning"}));
    // Handing over adverts only asked the bike for its properties; nothing connected.
    EXPECT_EQ(radio.bike->calls(), strings({"properties"}));
    radio.stop();
    EXPECT_TRUE(radio.central.adapter().stream()->closed());
}

TEST(RadioTask, AWaitingCommandIsNotStarvedByAFloodOfAdverts) {
    Radio radio;
    // 200 adverts wait before the task starts, and a write is queued too; the command must be
    // served before half of them are handed over.
    std::vector<AdapterEvent> flood(200, AdapterEvent{STRAP, ServicesEvent{}});
    radio.central.adapter().preload(flood);
    radio.send(WriteCommand{"2ad9", {0x01}, false});
    radio.start();
    ASSERT_TRUE(radio.host.wait_for("tx 2ad9 01 not connected"));
    auto calls = radio.host.calls();
    auto tx = std::find(calls.begin(), calls.end(), "tx 2ad9 01 not connected");
    auto adverts_before = std::count_if(calls.begin(), tx, [](auto& c) { return c.starts_with("advert "); });
    EXPECT_LT(adverts_before, 100);
}

TEST(RadioTask, ConnectsWalksAndServesTheConnection) {
    Radio radio;
    radio.start();
    radio.connect_bike();
    EXPECT_EQ(radio.statuses(), strings({"status scanning", "status connecting", "status connected"}));
    // The studio has the connection before the status says so.
    auto calls = radio.host.calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "connected " + BIKE_ID),
              std::find(calls.begin(), calls.end(), "status connected"));
    auto connection = radio.host.connection();
    ASSERT_TRUE(connection);
    // Only the notify and indicate characteristics are subscribed, and the one readable value was
    // read.
    EXPECT_EQ(connection->subscribed, strings({"2ad2", "2ad9"}));
    EXPECT_EQ(connection->reads.size(), 1u);
    // Scanning stopped after the lookup; the kept scanner no longer gathers events.
    EXPECT_EQ(radio.central.adapter().calls(), strings({"events", "start_scan", "peripherals", "stop_scan"}));
    EXPECT_TRUE(radio.central.adapter().stream()->closed());

    // A bike notification reaches the host as a notify line with the device id, the characteristic
    // and the hex data.
    radio.bike->stream()->push({base_uuid(0x2ad2), {0x44, 0x00, 0x86, 0x0b}});
    ASSERT_TRUE(radio.host.wait_for("notify C0:01:02:03:04:05 2ad2 4400860b"));
    // The three writes cover ok, a characteristic with no write bit, and an unknown one; the
    // answers come back in send order.
    radio.send(WriteCommand{"2ad9", {0x00}, false});
    radio.send(WriteCommand{"2acc", {0x01}, true});
    radio.send(WriteCommand{"2a00", {0x02}, true});
    ASSERT_TRUE(radio.host.wait_for("tx 2a00 02 the device has no characteristic 2a00"));
    EXPECT_EQ(radio.host.calls("tx "), strings({"tx 2ad9 00 ok", "tx 2acc 01 characteristic 2acc cannot be written",
                                                "tx 2a00 02 the device has no characteristic 2a00"}));
    // The first write asked for no response, but 2ad9 only allows a write with response, so that
    // type was used.
    EXPECT_TRUE(radio.bike->log().wait_for("2ad9 00 with response"));

    radio.bike->fail("write 2ad9", "GATT error 0x80");
    radio.send(WriteCommand{"2ad9", {0x07}, true});
    ASSERT_TRUE(radio.host.wait_for("tx 2ad9 07 write failed: GATT error 0x80"));

    // A user's disconnect closes the notification stream and scans again on a second adapter
    // stream; no stop line is sent.
    radio.send(DisconnectCommand{});
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.statuses(),
              strings({"status scanning", "status connecting", "status connected", "status scanning"}));
    EXPECT_TRUE(radio.bike->log().wait_for("disconnect"));
    EXPECT_TRUE(radio.bike->stream()->closed());
    EXPECT_EQ(radio.central.adapter().streams_made(), 2u);
    EXPECT_TRUE(radio.host.calls("stop ").empty());
}

TEST(RadioTask, CommandsQueuedDuringTheConnectAreTakenInOrderAndAStaleConnectIsDropped) {
    Radio radio;
    // Everything is queued before the task reads a single command.
    radio.send(ConnectCommand{BIKE_ID});
    // This connect arrives after the bike connect has been taken, so it is dropped instead of
    // being held for later.
    radio.send(ConnectCommand{STRAP_ID});
    // These writes wait until the bike is connected and are then served in order.
    radio.send(WriteCommand{"2ad9", {0x01}, true});
    radio.send(WriteCommand{"2ad9", {0x02}, true});
    radio.start();
    ASSERT_TRUE(radio.host.wait_for("tx 2ad9 02 ok"));
    EXPECT_EQ(radio.host.calls("tx "), strings({"tx 2ad9 01 ok", "tx 2ad9 02 ok"}));
    EXPECT_TRUE(radio.bike->log().wait_for("2ad9 02 with response"));
    // The second device was never touched, and the studio heard only of the first.
    EXPECT_EQ(radio.strap->calls(), std::vector<std::string>{});
    radio.bike->stream()->push({base_uuid(0x2ad2), {0x01}});
    ASSERT_TRUE(radio.host.wait_for("notify C0:01:02:03:04:05 2ad2 01"));
    EXPECT_EQ(radio.host.calls("connected "), strings({"connected C0:01:02:03:04:05"}));
    EXPECT_EQ(radio.statuses(), strings({"status scanning", "status connecting", "status connected"}));
}

TEST(RadioTask, TheEndOfTheNotificationsIsTheLossOfTheDevice) {
    Radio radio;
    radio.start();
    radio.connect_bike();
    radio.bike->stream()->push({base_uuid(0x2ad2), {0x01}});
    // When the notification stream ends, the task reports the loss, then sends a stop line for the
    // device, disconnects and scans again.
    radio.bike->stream()->end();
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.statuses(), strings({"status scanning", "status connecting", "status connected",
                                         "status error: the device disconnected", "status scanning"}));
    auto calls = radio.host.calls();
    auto error = std::find(calls.begin(), calls.end(), "status error: the device disconnected");
    ASSERT_NE(error, calls.end());
    EXPECT_EQ(*(error + 1), "stop " + BIKE_ID);
    // The notification pushed before the end still reached the host.
    EXPECT_EQ(radio.host.calls("notify "), strings({"notify C0:01:02:03:04:05 2ad2 01"}));
    EXPECT_TRUE(radio.bike->log().wait_for("disconnect"));
}

TEST(RadioTask, NotificationsThatEndDuringTheWalkAreALostDevice) {
    Radio radio;
    // The stream ends during the walk; the connect is still reported, and the connected loop then
    // handles the end as a lost device.
    radio.bike->on_call("subscribe 2ad2", [&] { radio.bike->stream()->end(); });
    radio.start();
    radio.connect_bike();
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.statuses(), strings({"status scanning", "status connecting", "status connected",
                                         "status error: the device disconnected", "status scanning"}));
    EXPECT_EQ(radio.host.calls("stop "), strings({"stop C0:01:02:03:04:05"}));
    EXPECT_TRUE(radio.bike->log().wait_for("disconnect"));
}

TEST(RadioTask, AWaitingCommandIsNotStarvedByAFloodOfNotifications) {
    Radio radio;
    // Queued during the walk, before the connected loop looks at anything.
    radio.bike->on_call("subscribe 2ad9", [&] {
        for (int i = 0; i < 200; ++i) radio.bike->stream()->push({base_uuid(0x2ad2), {0x01}});
        radio.send(DisconnectCommand{});
    });
    radio.start();
    radio.connect_bike();
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    // Fewer than half of the 200 notifications reached the host before the disconnect was served.
    EXPECT_LT(radio.host.calls("notify ").size(), 100u);
}

// The host is asked whether it still wants an idle connection; each yes logs a keeps line, and a
// no disconnects with no stop line.
TEST(RadioTask, AnIdleConnectionEndsOnlyWhenTheStudioNoLongerWantsIt) {
    Radio radio;
    radio.start();
    radio.connect_bike();
    // Wanted: the idle check passes again and again and the link stays.
    ASSERT_TRUE(radio.host.wait_for("keeps yes", 3));
    // Waiting idle made no peripheral calls after the walk.
    EXPECT_EQ(radio.bike->calls().back(), "subscribe 2ad9");
    radio.send(ConnectCommand{STRAP_ID});  // ignored while connected
    radio.host.set_keeps_connection(false);
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.statuses(),
              strings({"status scanning", "status connecting", "status connected", "status scanning"}));
    EXPECT_TRUE(radio.bike->log().wait_for("disconnect"));
    EXPECT_TRUE(radio.host.calls("stop ").empty());
    // The ignored connect never touched the strap.
    EXPECT_TRUE(radio.strap->calls().empty());
}

TEST(RadioTask, AFailedConnectStopsTheRecordingAndScansAgain) {
    struct Case {
        std::string device_id;
        std::function<void(Radio&)> setup;
        std::string status;
    };
    // The first two ids fail the lookup, the lowercase form of the bike's id included; the other
    // cases fail a later step. Each gives its error status, then a stop line for the asked id,
    // then scanning again.
    const Case cases[] = {
        {"C0:01:02:03:04:FF", [](Radio&) {}, "status error: the device is no longer known"},
        {"c0:01:02:03:04:05", [](Radio&) {}, "status error: the device is no longer known"},
        {BIKE_ID, [](Radio& r) { r.central.adapter().fail("peripherals", "reset"); }, "status error: Bluetooth: reset"},
        // Listed at the lookup, gone by the time of the connect.
        {BIKE_ID, [](Radio& r) { r.bike->fail("connect", "device not found"); },
         "status error: could not connect: device not found"},
        {BIKE_ID, [](Radio& r) { r.bike->fail("discover", "link lost"); },
         "status error: could not list the services: link lost"},
        {BIKE_ID, [](Radio& r) { r.bike->fail("notifications", "no stream"); }, "status error: notifications: no stream"},
    };
    for (const auto& c : cases) {
        Radio radio;
        c.setup(radio);
        radio.start();
        ASSERT_TRUE(radio.host.wait_for("status scanning"));
        radio.send(ConnectCommand{c.device_id});
        ASSERT_TRUE(radio.host.wait_for("status scanning", 2)) << c.status;
        EXPECT_EQ(radio.statuses(), (std::vector<std::string>{"status scanning", "status connecting", c.status,
                                                              "status scanning"}));
        auto calls = radio.host.calls();
        auto error = std::find(calls.begin(), calls.end(), c.status);
        ASSERT_NE(error, calls.end());
        EXPECT_EQ(*(error + 1), "stop " + c.device_id);
        // Scanning was stopped whatever the lookup gave.
        auto adapter = radio.central.adapter().calls();
        EXPECT_EQ(std::count(adapter.begin(), adapter.end(), "stop_scan"), 1) << c.status;
        // No connected line reached the host in any failed case.
        EXPECT_TRUE(radio.host.calls("connected ").empty());
    }
}

// When the adapter's event stream ends, the task opens a new scanner and publishes scanning again,
// with no error status in between.
TEST(RadioTask, TheEndOfTheAdaptersEventsReopensWithoutAStatusChange) {
    Radio radio;
    radio.start();
    ASSERT_TRUE(radio.host.wait_for("status scanning"));
    auto first = radio.central.adapter().stream();
    first->push({BIKE, ServicesEvent{}});
    first->end();
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.statuses(), strings({"status scanning", "status scanning"}));
    // The advert queued before the end still came out.
    EXPECT_EQ(radio.host.calls("advert "), strings({"advert C0:01:02:03:04:05 "}));
    // A second event stream was made for the reopened scanner.
    EXPECT_EQ(radio.central.adapter().streams_made(), 2u);
}

// Closing the channel while connected still disconnects and returns to scanning, and it closes the
// adapter stream before the task ends.
TEST(RadioTask, ClosingTheChannelWhileConnectedDisconnectsThenEnds) {
    Radio radio;
    radio.start();
    radio.connect_bike();
    radio.stop();
    EXPECT_EQ(radio.bike->calls().back(), "disconnect");
    EXPECT_EQ(radio.statuses().back(), "status scanning");
    EXPECT_TRUE(radio.central.adapter().stream()->closed());
}

}  // namespace
}  // namespace movra::ble
