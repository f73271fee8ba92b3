// The radio task, unchanged, on the BlueZ backend against a stand-in daemon on a private bus:
// scanning, a connection with its walk, notifications, writes, a lost link and a connection again
// after it, a daemon that leaves and comes back, and no adapter.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "ble/radio_task.hpp"
#include "support/bluez_mock.hpp"
#include "support/radio_thread.hpp"
#include "support/recording_host.hpp"

namespace movra::ble {
namespace {

using namespace std::chrono_literals;
using test::RecordingHost;
using test::strings;

constexpr const char* TASK_NUS_RX = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";

// A readable value, a notifying characteristic, and one written both ways.
const char* const TASK_GATT = R"([
  {"uuid": "180d", "characteristics": [
    {"uuid": "2a37", "flags": ["notify"]},
    {"uuid": "2a38", "flags": ["read"], "value": "01"}]},
  {"uuid": "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "characteristics": [
    {"uuid": "6e400002-b5a3-f393-e0a9-e50e24dcca9e", "flags": ["write", "write-without-response"]}]}
])";

class BluezRadioTask : public test::BluezTest {
protected:
    // The task ends before the base's central and bus go; so does the host, which holds the last
    // connection and with it the bus connection.
    void TearDown() override { stop_task(); }

    void start_task(RadioOptions options = test::FAST_RADIO) {
        auto [sender, receiver] = command_channel();
        sender_.emplace(std::move(sender));
        task_.start(*central, host, std::move(receiver), options);
    }
    // Closes the channel and waits for the task to end.
    void stop_task() {
        sender_.reset();
        task_.join();
    }
    void send(RadioCommand command) { sender_->send(std::move(command)); }
    std::vector<std::string> statuses() const { return host.calls("status "); }

    // The device advertises and is connected; the host has the connection.
    void connect_device() {
        on_device("add_device", fmt::format(R"("props": {{"Name": "HRM-1"}}, "gatt": {})", TASK_GATT));
        start_task();
        ASSERT_TRUE(host.wait_for("status scanning"));
        ASSERT_EQ(on_device("advertise", R"("props": {"ManufacturerData": {"89": "0102"}})"), R"({"sent": true})");
        ASSERT_TRUE(host.wait_for(fmt::format("advert {} 59000102", DEVICE_TEXT)));
        send(ConnectCommand{DEVICE_TEXT});
        ASSERT_TRUE(host.wait_for("status connected"));
    }

    RecordingHost host;

private:
    std::optional<CommandSender> sender_;
    test::RadioThread task_;
};

TEST_F(BluezRadioTask, ScansConnectsWalksAndServesTheLink) {
    start();
    connect_device();
    EXPECT_EQ(statuses(), strings({"status scanning", "status connecting", "status connected"}));
    auto adverts = host.adverts();
    ASSERT_FALSE(adverts.empty());
    EXPECT_EQ(adverts.front().name, "HRM-1");

    EXPECT_EQ(host.calls("connected "), std::vector<std::string>{fmt::format("connected {}", DEVICE_TEXT)});
    auto connection = host.connection();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->services.size(), 2u);
    EXPECT_EQ(connection->services[0].uuid, "180d");
    EXPECT_EQ(connection->services[1].uuid, "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    EXPECT_EQ(connection->reads, (std::vector<std::pair<std::string, Bytes>>{{"2a38", Bytes{0x01}}}));
    EXPECT_EQ(connection->subscribed, strings({"2a37"}));
    // Scanning stopped for the connection.
    EXPECT_EQ(mock->command(R"({"op": "state"})").find(R"("discovering": false)"), 1u);

    ASSERT_EQ(on_device("notify", R"("characteristic": "2a37", "value": "4400860b")"), R"({"sent": true})");
    ASSERT_TRUE(host.wait_for(fmt::format("notify {} 2a37 4400860b", DEVICE_TEXT)));

    send(WriteCommand{TASK_NUS_RX, {0x01, 0x02}, true});
    send(WriteCommand{TASK_NUS_RX, {0x03}, false});
    ASSERT_TRUE(host.wait_for(fmt::format("tx {} 03 ok", TASK_NUS_RX)));
    EXPECT_EQ(host.calls("tx "), (std::vector<std::string>{fmt::format("tx {} 0102 ok", TASK_NUS_RX),
                                                           fmt::format("tx {} 03 ok", TASK_NUS_RX)}));
    EXPECT_EQ(mock->command(R"({"op": "state"})"),
              fmt::format(R"({{"discovering": false, "filter": {{"DuplicateData": true, "Transport": "le"}}, )"
                          R"("writes": [["{0}", "request", "0102"], ["{0}", "command", "03"]]}})",
                          TASK_NUS_RX));
    EXPECT_EQ(host.calls("notify ").size(), 1u);
    EXPECT_TRUE(host.calls("stop ").empty());

    // Asked to leave: the link goes and scanning starts again on the daemon.
    send(DisconnectCommand{});
    ASSERT_TRUE(host.wait_for("status scanning", 2));
    EXPECT_EQ(statuses(), strings({"status scanning", "status connecting", "status connected", "status scanning"}));
    EXPECT_EQ(mock->command(R"({"op": "state"})").find(R"("discovering": true)"), 1u);
    EXPECT_TRUE(host.calls("stop ").empty());
}

TEST_F(BluezRadioTask, ALinkTheDeviceDropsStopsTheRecordingAndScansAgain) {
    start();
    connect_device();
    ASSERT_EQ(on_device("drop_link"), "{}");
    ASSERT_TRUE(host.wait_for("status scanning", 2));
    EXPECT_EQ(statuses(), strings({"status scanning", "status connecting", "status connected",
                                   "status error: the device disconnected", "status scanning"}));
    auto calls = host.calls();
    auto error = std::find(calls.begin(), calls.end(), "status error: the device disconnected");
    ASSERT_NE(error, calls.end());
    ASSERT_NE(error + 1, calls.end());
    EXPECT_EQ(*(error + 1), fmt::format("stop {}", DEVICE_TEXT));
    // Scanning again for real: the device is heard once more.
    ASSERT_EQ(on_device("advertise", R"("props": {"ManufacturerData": {"89": "0102"}})"), R"({"sent": true})");
    ASSERT_TRUE(host.wait_for(fmt::format("advert {} 59000102", DEVICE_TEXT), 2));
}

TEST_F(BluezRadioTask, AfterADroppedLinkTheSameDeviceConnectsAgainAndNotifies) {
    start();
    connect_device();
    ASSERT_EQ(on_device("drop_link"), "{}");
    ASSERT_TRUE(host.wait_for("status scanning", 2));
    ASSERT_EQ(on_device("advertise", R"("props": {"ManufacturerData": {"89": "0102"}})"), R"({"sent": true})");
    ASSERT_TRUE(host.wait_for(fmt::format("advert {} 59000102", DEVICE_TEXT), 2));

    send(ConnectCommand{DEVICE_TEXT});
    ASSERT_TRUE(host.wait_for("status connected", 2));
    EXPECT_EQ(host.calls("connected "),
              std::vector<std::string>(2, fmt::format("connected {}", DEVICE_TEXT)));
    // The new link is walked and subscribed afresh: a notification reaches the host.
    auto connection = host.connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->subscribed, strings({"2a37"}));
    ASSERT_EQ(on_device("notify", R"("characteristic": "2a37", "value": "4400e00b")"), R"({"sent": true})");
    ASSERT_TRUE(host.wait_for(fmt::format("notify {} 2a37 4400e00b", DEVICE_TEXT)));
    EXPECT_EQ(host.calls("notify ").size(), 1u);
    EXPECT_EQ(statuses(), strings({"status scanning", "status connecting", "status connected",
                                   "status error: the device disconnected", "status scanning", "status connecting",
                                   "status connected"}));
}

TEST_F(BluezRadioTask, ClosingTheChannelWhileConnectedTakesTheLinkDownFirst) {
    start();
    connect_device();
    auto connection = host.connection();
    ASSERT_TRUE(connection);
    stop_task();  // returns only when the task has ended
    // The daemon has let the link go: a new notification stream of it has ended already.
    auto stream = connection->peripheral->notifications();
    ASSERT_TRUE(stream);
    Notification got;
    EXPECT_EQ(test::take(**stream, got, 0ms), test::Took::Ended);
    EXPECT_EQ(statuses().back(), "status scanning");
}

TEST_F(BluezRadioTask, ADaemonThatLeavesIsReportedUntilItIsBack) {
    start();
    start_task();
    ASSERT_TRUE(host.wait_for("status scanning"));
    mock->stop_daemon();
    const std::string gone = "status error: Bluetooth: org.freedesktop.DBus.Error.ServiceUnknown: ";
    ASSERT_TRUE(host.wait_until([&](const std::vector<std::string>& calls) {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(gone); });
    }));
    auto started = mock->start_daemon();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(host.wait_for("status scanning", 2));
    auto all = statuses();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.back(), "status scanning");
    EXPECT_TRUE(std::all_of(all.begin() + 1, all.end() - 1, [&](const std::string& s) { return s.starts_with(gone); }));
}

TEST_F(BluezRadioTask, NoAdapterIsReportedAndTheTaskStillStops) {
    start({.adapter = false});
    start_task({.open_retry = std::chrono::hours(1)});
    ASSERT_TRUE(host.wait_for("status error: this computer has no Bluetooth adapter"));
    stop_task();  // returns only when the task has ended
    EXPECT_EQ(statuses(), strings({"status error: this computer has no Bluetooth adapter"}));
}

}  // namespace
}  // namespace movra::ble
