/*
 * Tests for the simulated Bluetooth central, which turns each capture file in a folder into a
 * device that advertises, takes connections and replays what was recorded. The early tests check
 * the pieces on their own: addresses derived from file names, the replay's waits, loading one
 * capture, opening a folder and choosing the central from the environment. The later ones run the
 * whole radio task through `SimulatedRadio`, send it commands and wait until the `RecordingHost`
 * has logged the expected calls. Those waits rely on the twentyfold replay speed to finish in
 * time.
 */
#include "ble/simulated.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "ble/radio_task.hpp"
#include "ble/simulated_device.hpp"
#include "support/radio_thread.hpp"
#include "support/recording_host.hpp"
#include "support/take.hpp"
#include "support/temp_dir.hpp"
#include "text/hex.hpp"

namespace movra::ble {
namespace {

using namespace std::chrono_literals;
using test::RecordingHost;

// Holds two loadable captures, the beacon and the bike, as the environment test's count of two
// peripherals shows.
const std::filesystem::path DEVICES = std::filesystem::path(MOVRA_FIXTURES) / "devices";

// The address comes from the capture's file name alone, so the same file gets the same device on
// every run.
TEST(SimulatedAddress, StableForAName) {
    struct Case {
        std::string file;
        std::string id;
    };
    // Fixed texts: an address must not change between runs or builds.
    const Case cases[] = {
        {"beacon-p1.capture.jsonl", "E3:A8:B8:A3:CA:20"},
        {"indoor-bike-t9.capture.jsonl", "D0:B5:90:4B:EF:F0"},
        {"a.capture.jsonl", "DC:F5:08:AF:F5:07"},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        Address address = simulated_address(c.file);
        EXPECT_EQ(address_text(address), c.id);
        // Both top bits of the first byte set is the form of a Bluetooth LE random static address.
        EXPECT_EQ(address[0] & 0xc0, 0xc0) << c.file;
        seen.insert(c.id);
    }
    // Three files, three different addresses: no two names collide here.
    EXPECT_EQ(seen.size(), 3u);
}

// Each gap is the wait before the next packet, and the last one is the wait before the loop starts
// again. For 0, 250, 500 and 1000 that is 250, 250 and 500, then the mean spacing 1000 / 3 = 333.
// With one packet, or with no time between packets, the loop waits 1000.
TEST(ReplayGaps, RecordedSpacingThenTheMeanToLoop) {
    struct Case {
        std::vector<std::uint64_t> times;
        std::vector<std::uint64_t> gaps;
    };
    const Case cases[] = {
        {{}, {}},
        {{500}, {1000}},
        {{0, 250, 500, 1000}, {250, 250, 500, 333}},
        {{7, 7, 7}, {0, 0, 1000}},
        {{100, 40}, {0, 1000}},  // out of order: no negative wait
    };
    for (const auto& c : cases) EXPECT_EQ(replay_gaps(c.times), c.gaps);
}

// With no gatt table in the header, the header's one service gets a characteristic for each uuid
// the packets use, with the property that its packet kind implies. They come out in uuid order
// (2a37, 2a38, 2a39), not in the order the packets were recorded. The packet whose uuid does not
// parse is dropped.
TEST(SimulatedDevice, WithoutATableOneServiceHoldsWhatThePacketsUse) {
    test::TempDir dir("movra-simulated");
    auto path = dir.write(
        "strap.capture.jsonl",
        R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Strap","services":["180d"]}}
{"type":"packet","t":0,"kind":"read","chr":"2a38","data":"01"}
{"type":"packet","t":10,"kind":"notify","chr":"2a37","data":"0048"}
{"type":"packet","t":20,"kind":"notify","chr":"2a37","data":"zz"}
{"type":"packet","t":30,"kind":"write","chr":"2a39","data":"01"}
{"type":"packet","t":40,"kind":"notify","chr":"not-a-uuid","data":"00"}
)");
    auto device = load_simulated_device(path);
    ASSERT_TRUE(device) << device.error();
    EXPECT_TRUE(device->connectable);
    EXPECT_EQ(device->name, "Strap");
    ASSERT_EQ(device->gatt.size(), 1u);
    EXPECT_EQ(device->gatt[0].uuid, base_uuid(0x180d));
    std::vector<std::pair<std::string, std::uint8_t>> chars;
    // `short_uuid` turns the full base uuid back into its four hex digits, so the expected list
    // can be written as text.
    for (const auto& c : device->gatt[0].characteristics) chars.emplace_back(short_uuid(c.uuid), c.properties);
    EXPECT_EQ(chars, (std::vector<std::pair<std::string, std::uint8_t>>{
                         {"2a37", PROP_NOTIFY}, {"2a38", PROP_READ}, {"2a39", PROP_WRITE}}));
    // The frame that is not hex is left out.
    EXPECT_EQ(device->notifications[base_uuid(0x2a37)].size(), 1u);
    // The read packet becomes the characteristic's stored read value.
    EXPECT_EQ(device->reads[base_uuid(0x2a38)].size(), 1u);
}

// Opening a folder loads every `.capture.jsonl` file in it. A file of that kind that cannot be
// loaded becomes one entry in `problems()`, prefixed with its path, and opening still succeeds. A
// file without that suffix is skipped and causes no problem.
TEST(SimulatedCentral, LeavesOutWhatItCannotRead) {
    test::TempDir dir("movra-simulated");
    dir.write("broken.capture.jsonl", "{\"type\":\"note\",\"t\":0,\"text\":\"x\"}\n");
    dir.write("ignored.jsonl", "not a capture\n");
    dir.write("only.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Quiet"}})"
              "\n");
    auto central = SimulatedCentral::open(dir.root());
    ASSERT_TRUE(central) << central.error();
    ASSERT_EQ((*central)->problems().size(), 1u);
    EXPECT_TRUE((*central)->problems()[0].starts_with((dir.root() / "broken.capture.jsonl").string()));
    auto adapters = (*central)->adapters();
    ASSERT_TRUE(adapters && adapters->size() == 1);
    auto peripherals = adapters->front()->peripherals();
    ASSERT_TRUE(peripherals);
    ASSERT_EQ(peripherals->size(), 1u);
    // Only a header: it advertises but takes no connection.
    auto refused = peripherals->front()->connect();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "the device does not accept connections");

    // A folder that does not exist fails the open itself, and the error names the path.
    auto missing = SimulatedCentral::open(dir.root() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("nowhere"), std::string::npos);
}

// Unset or empty: the platform's radio; a folder: the simulated one; anything else stops the start
// with a message naming the variable, rather than falling back to the real radio without a word.
TEST(SimulatedCentral, ChosenWhenTheEnvironmentNamesAFolderAndRefusedWhenItNamesNone) {
    // Platform means a success holding a null pointer; simulated means a success holding a
    // central; refused means an error.
    enum class Outcome { platform, simulated, refused };
    struct Case {
        std::optional<std::string> value;
        Outcome outcome;
    };
    const Case cases[] = {
        {std::nullopt, Outcome::platform},
        {"", Outcome::platform},
        {(DEVICES / "beacon-p1.capture.jsonl").string(), Outcome::refused},
        {(DEVICES / "missing").string(), Outcome::refused},
        {DEVICES.string(), Outcome::simulated},
    };
    for (const auto& c : cases) {
        // The third argument, 1, overwrites any value left over from the case before.
        if (c.value) {
            ::setenv(SIMULATED_DEVICES_ENV, c.value->c_str(), 1);
        } else {
            ::unsetenv(SIMULATED_DEVICES_ENV);
        }
        auto central = simulated_central_from_env();
        const std::string what = c.value.value_or("(unset)");
        if (c.outcome == Outcome::refused) {
            ASSERT_FALSE(central) << what;
            // A file is refused the same way as a missing path: only a folder selects the
            // simulated radio.
            EXPECT_EQ(central.error(), "MOVRA_SIMULATED_DEVICES names " + *c.value +
                                           ", which is not a folder. Name the folder of device captures to simulate, "
                                           "or unset it to use Bluetooth.");
            continue;
        }
        ASSERT_TRUE(central) << what << ": " << central.error();
        // A null central is what tells the caller to use the platform's own radio.
        EXPECT_EQ(*central != nullptr, c.outcome == Outcome::simulated) << what;
        if (*central) {
            auto adapters = (*central)->adapters();
            ASSERT_TRUE(adapters && adapters->size() == 1);
            auto peripherals = adapters->front()->peripherals();
            ASSERT_TRUE(peripherals);
            EXPECT_EQ(peripherals->size(), 2u);
        }
    }
    ::unsetenv(SIMULATED_DEVICES_ENV);
}

// The radio task over a folder of devices (the fixture devices unless told), replayed twenty times
// faster than recorded.
struct SimulatedRadio {
    // Owns the devices that the radio thread drives; `problems()` and `writes()` are read from it
    // directly.
    std::unique_ptr<SimulatedCentral> central;
    // Records every call the radio task makes to the host as text, so the tests can wait on it and
    // search it.
    RecordingHost host;
    // Optional so the destructor can drop it before the thread is joined.
    std::optional<CommandSender> sender;
    test::RadioThread thread;
    explicit SimulatedRadio(const std::filesystem::path& folder = DEVICES) {
        // Speed 20 divides every recorded wait by twenty, which keeps the waits in these tests
        // short.
        auto opened = SimulatedCentral::open(folder, {.speed = 20});
        if (!opened) ADD_FAILURE() << opened.error();
        central = std::move(*opened);
        auto [s, r] = command_channel();
        sender.emplace(std::move(s));
        // The thread gets the receiving end of the channel; commands sent through `sender` reach
        // the radio task.
        thread.start(*central, host, std::move(r));
    }
    // The sender is released first, which closes the command side of the channel before the thread
    // is joined.
    ~SimulatedRadio() {
        sender.reset();
        thread.join();
    }
};

// These must match the fixed texts in `StableForAName` for the same two fixture files.
const std::string BEACON_ID = "E3:A8:B8:A3:CA:20";
const std::string SIMULATED_BIKE_ID = "D0:B5:90:4B:EF:F0";

TEST(SimulatedCentral, FixtureDevicesAdvertiseAsRecorded) {
    SimulatedRadio radio;
    EXPECT_TRUE(radio.central->problems().empty());
    // The beacon loops through its six packets; the bike shows its service and name.
    ASSERT_TRUE(radio.host.wait_until([](const auto& calls) {
        std::set<std::string> beacon;
        bool bike = false;
        for (const auto& c : calls) {
            // The set keeps distinct lines only, so reaching six means each of the beacon's six
            // recorded packets has been seen at least once.
            if (c.starts_with("advert " + BEACON_ID)) beacon.insert(c);
            // The bike's advert line ends in a space because it carries no manufacturer payload.
            if (c == "advert " + SIMULATED_BIKE_ID + " ") bike = true;
        }
        return beacon.size() == 6 && bike;
    }));
    std::set<std::string> payloads;
    for (const auto& advert : radio.host.adverts()) {
        if (advert.id == BEACON_ID) {
            EXPECT_EQ(advert.name, "Beacon P1");
            EXPECT_GT(advert.mfr.size(), 4u);
            EXPECT_TRUE(advert.rssi);
            payloads.insert(text::hex_encode(advert.mfr));
        } else if (advert.id == SIMULATED_BIKE_ID) {
            EXPECT_EQ(advert.name, "Trainer T9");
            EXPECT_EQ(advert.services, std::vector<std::string>{"1826"});
            EXPECT_TRUE(advert.mfr.empty());
        }
    }
    // Six different payloads: the beacon's recorded packets are replayed as they are, with nothing
    // merged or rewritten.
    EXPECT_EQ(payloads, (std::set<std::string>{"ffff0178004b5a", "ffff027c004c5a", "ffff0383004e5a", "ffff047f004d5a",
                                               "ffff0587004f5a", "ffff068c00505a"}));
}

// Connecting makes the radio task discover services, read the readable characteristics and
// subscribe to the notifying and indicating ones. The test then checks the replayed frames, one
// accepted and one refused write, and the return to scanning.
TEST(SimulatedCentral, AConnectionReadsReplaysNotificationsAndTakesWrites) {
    SimulatedRadio radio;
    ASSERT_TRUE(radio.host.wait_for("status scanning"));
    radio.sender->send(ConnectCommand{SIMULATED_BIKE_ID});
    ASSERT_TRUE(radio.host.wait_for("status connected"));
    auto connection = radio.host.connection();
    ASSERT_TRUE(connection);
    using capture::GattService;
    EXPECT_EQ(connection->services,
              (std::vector<GattService>{{"180a", {{"2a29", {"read"}}}},
                                        {"1826", {{"2acc", {"read"}}, {"2ad2", {"notify"}}, {"2ad9", {"write", "indicate"}}}}}));
    EXPECT_EQ(connection->reads,
              (std::vector<std::pair<std::string, Bytes>>{{"2a29", Bytes{'M', 'o', 'v', 'r', 'a', ' ', 'L', 'a', 'b', 's'}},
                                                          {"2acc", Bytes{0x02, 0x40, 0, 0, 0x08, 0, 0, 0}}}));
    EXPECT_EQ(connection->subscribed, (std::vector<std::string>{"2ad2", "2ad9"}));

    // Eight recorded frames, then the loop starts over.
    ASSERT_TRUE(radio.host.wait_until([](const auto& calls) {
        // At least ten notifications means all eight recorded frames have arrived plus two from
        // the second pass.
        return std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("notify "); }) >= 10;
    }));
    auto notes = radio.host.calls("notify ");
    const std::string prefix = "notify " + SIMULATED_BIKE_ID + " 2ad2 ";
    const std::vector<std::string> frames = {"4400860ba0009400", "4400c40ba4009800", "4400e00ba6009b00",
                                             "44000d0ca800a000", "44001e0caa00a300", "4400fe0ba6009e00",
                                             "4400c20ba2009600", "4400a40ba0009200"};
    // `i % 8` shows the loop: notification 8 repeats frame 0 and notification 9 repeats frame 1.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(notes[i], prefix + frames[i % frames.size()]) << i;

    // 2ad9 was offered for writing, while 2ad2 only notifies, so the second write is refused with
    // the message checked below.
    radio.sender->send(WriteCommand{"2ad9", {0x00}, true});
    radio.sender->send(WriteCommand{"2ad2", {0x01}, true});
    ASSERT_TRUE(radio.host.wait_for("tx 2ad2 01 characteristic 2ad2 cannot be written"));
    EXPECT_EQ(radio.host.calls("tx "),
              (std::vector<std::string>{"tx 2ad9 00 ok", "tx 2ad2 01 characteristic 2ad2 cannot be written"}));
    // Only the accepted write is logged by the central, as address, uuid and data.
    EXPECT_EQ(radio.central->writes(), std::vector<std::string>{SIMULATED_BIKE_ID + " 2ad9 00"});

    radio.sender->send(DisconnectCommand{});
    // The count of 2 waits for the second "status scanning" line, the one after the disconnect.
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
}

// Drives one adapter directly, without the radio task, so the test can check exactly when
// notifications start.
TEST(SimulatedCentral, NoNotificationComesBeforeASubscription) {
    auto central = SimulatedCentral::open(DEVICES, {.speed = 20});
    ASSERT_TRUE(central) << central.error();
    auto adapters = (*central)->adapters();
    ASSERT_TRUE(adapters && adapters->size() == 1);
    const auto adapter = adapters->front();
    auto bike = adapter->peripheral(simulated_address("indoor-bike-t9.capture.jsonl"));
    ASSERT_TRUE(bike);
    ASSERT_TRUE((*bike)->connect());
    ASSERT_TRUE((*bike)->discover_services());
    auto notifications = (*bike)->notifications();
    ASSERT_TRUE(notifications);

    // The replay's own clock runs on: eight of the beacon's adverts, the time of several of the
    // bike's frames, and still nothing has come over the link.
    auto events = adapter->events();
    ASSERT_TRUE(events);
    ASSERT_TRUE(adapter->start_scan());
    const Address beacon = simulated_address("beacon-p1.capture.jsonl");
    AdapterEvent event;
    // Adapter events from other devices are taken and ignored; only the beacon's adverts count
    // toward the eight.
    for (int heard = 0; heard < 8;) {
        ASSERT_EQ(test::take(**events, event), test::Took::Item);
        heard += event.address == beacon;
    }
    Notification got;
    // `try_next` does not block; Empty here means the bike has queued nothing before any
    // subscription.
    EXPECT_EQ((*notifications)->try_next(got), Poll::Empty);

    // The subscription starts the replay at its first frame.
    const auto chars = (*bike)->characteristics();
    const auto power = std::find_if(chars.begin(), chars.end(), [](auto& c) { return c.uuid == base_uuid(0x2ad2); });
    ASSERT_NE(power, chars.end());
    ASSERT_TRUE((*bike)->subscribe(*power));
    // The first notification after subscribing is the capture's first frame, not a frame in the
    // middle of the replay.
    ASSERT_EQ(test::take(**notifications, got), test::Took::Item);
    EXPECT_EQ(got.characteristic, base_uuid(0x2ad2));
    EXPECT_EQ(text::hex_encode(got.value), "4400860ba0009400");
    EXPECT_TRUE((*bike)->disconnect());
}

// The radio task reports the refused connection as an error, goes back to scanning and stops the
// beacon exactly once.
TEST(SimulatedCentral, ABroadcastOnlyDeviceRefusesAConnection) {
    SimulatedRadio radio;
    ASSERT_TRUE(radio.host.wait_for("status scanning"));
    radio.sender->send(ConnectCommand{BEACON_ID});
    ASSERT_TRUE(radio.host.wait_for("status error: could not connect: the device does not accept connections"));
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    EXPECT_EQ(radio.host.calls("stop "), std::vector<std::string>{"stop " + BEACON_ID});
}

// A connectable device that has recorded adverts replays those adverts instead of announcing its
// services with no data.
TEST(SimulatedCentral, AConnectableCaptureWithAdvertsReplaysThem) {
    test::TempDir dir("movra-simulated");
    dir.write("rower.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Rower","services":["1826"]},"gatt":[{"uuid":"1826","characteristics":[{"uuid":"2ad1","properties":["notify"]}]}]}
{"type":"packet","t":0,"kind":"adv","name":"Rower","rssi":-50,"service_data":{"1826":"011000"}}
{"type":"packet","t":100,"kind":"adv","name":"Rower","rssi":-52,"service_data":{"1826":"011000"}}
{"type":"packet","t":200,"kind":"adv","name":"Rower","rssi":-54,"mfr":"ffff0102"}
{"type":"packet","t":500,"kind":"notify","chr":"2ad1","data":"2c08"}
)");
    SimulatedRadio radio(dir.root());
    const std::string id = address_text(simulated_address("rower.capture.jsonl"));
    // Its own adverts, looped; never the services alone with no data.
    ASSERT_TRUE(radio.host.wait_until([&](const auto&) {
        auto adverts = radio.host.adverts();
        // Nine adverts means the three recorded ones have come round at least three times.
        return std::count_if(adverts.begin(), adverts.end(), [&](const Advert& a) { return a.id == id; }) >= 9;
    }));
    std::set<std::string> seen;
    for (const auto& advert : radio.host.adverts()) {
        ASSERT_EQ(advert.id, id);
        EXPECT_EQ(advert.services, std::vector<std::string>{"1826"});
        EXPECT_EQ(advert.name, "Rower");
        // Any advert without service data must be the third recorded one, the one with only
        // manufacturer data.
        if (!advert.service_data.empty()) {
            EXPECT_EQ(advert.service_data, (std::map<std::string, Bytes>{{"1826", {0x01, 0x10, 0x00}}}));
            seen.insert("service data");
        } else {
            EXPECT_EQ(text::hex_encode(advert.mfr), "ffff0102");
            seen.insert("mfr");
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"mfr", "service data"}));
    // and it still takes a connection and notifies
    radio.sender->send(ConnectCommand{id});
    ASSERT_TRUE(radio.host.wait_for("notify " + id + " 2ad1 2c08"));
}

// One advertisement heard is one advert new to the studio, whatever parts it carries: the service
// data of an advert that carries manufacturer data too continues it, and so does the company id a
// device that waits for a connection sends beside its services.
TEST(SimulatedCentral, TheLaterPartsOfOneAdvertisementContinueIt) {
    // Each advert here has both manufacturer data and service data, so each recorded packet yields
    // two adverts.
    test::TempDir dir("movra-simulated");
    dir.write("both.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Both"}}
{"type":"packet","t":0,"kind":"adv","rssi":-50,"mfr":"ffff0102","service_data":{"fe95":"01"}}
{"type":"packet","t":50,"kind":"adv","rssi":-52,"mfr":"ffff0103","service_data":{"fe95":"02"}}
)");
    // A header with a company id and services, but no advert packets, so the device's adverts are
    // made from the header alone.
    dir.write("waits.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Waits","company_id":"0059","services":["1826"]},"gatt":[{"uuid":"1826","characteristics":[{"uuid":"2ad2","properties":["notify"]}]}]}
)");
    SimulatedRadio radio(dir.root());
    const std::string both = address_text(simulated_address("both.capture.jsonl"));
    const std::string waits = address_text(simulated_address("waits.capture.jsonl"));
    const auto heard = [&](const std::string& id) {
        std::vector<Advert> of;
        for (const Advert& a : radio.host.adverts())
            if (a.id == id) of.push_back(a);
        return of;
    };
    ASSERT_TRUE(radio.host.wait_until([&](const auto&) { return heard(both).size() >= 8 && heard(waits).size() >= 4; }));
    std::size_t new_ones = 0;
    for (const Advert& a : heard(both)) {
        // The part without manufacturer data, the service data, is marked as continuing the part
        // before it.
        EXPECT_EQ(a.continues, a.mfr.empty()) << "the service data continues the manufacturer data";
        new_ones += !a.continues;
    }
    // Eight adverts heard from two parts each give at least four new ones.
    EXPECT_GE(new_ones, 4u);
    // Here the other way round: the part that carries the company id continues the services part.
    for (const Advert& a : heard(waits)) EXPECT_EQ(a.continues, !a.mfr.empty()) << "the company id continues the services";
}

// Reached from the fixtures folder by going two levels up; it holds the fleet's capture files.
const std::filesystem::path FLEET = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "data" / "fleet";

// The power of the fleet trainer's Indoor Bike Data (flags 0x0974: byte 11).
std::optional<int> bike_power(const std::string& call, const std::string& prefix) {
    if (!call.starts_with(prefix)) return std::nullopt;
    auto bytes = text::hex_decode(call.substr(prefix.size()));
    // Bytes 11 and 12 hold the power, so a shorter frame yields nothing.
    if (!bytes || bytes->size() < 13) return std::nullopt;
    // The power is read as a signed little-endian 16-bit value.
    return static_cast<std::int16_t>((*bytes)[11] | (*bytes)[12] << 8);
}

TEST(SimulatedCentral, TheFleetTrainerAnswersItsControlPointAndFollowsATargetPower) {
    SimulatedRadio radio(FLEET);
    EXPECT_TRUE(radio.central->problems().empty());
    const std::string id = address_text(simulated_address("indoor-bike.capture.jsonl"));
    ASSERT_TRUE(radio.host.wait_for("status scanning"));
    radio.sender->send(ConnectCommand{id});
    ASSERT_TRUE(radio.host.wait_for("status connected"));
    // Besides the data on 2ad2, the task subscribes to the control point (2ad9) and to 2ada, where
    // the target taken is reported.
    EXPECT_EQ(radio.host.connection()->subscribed, (std::vector<std::string>{"2ad2", "2ad9", "2ada"}));

    const std::string answers = "notify " + id + " 2ad9 ";
    const std::string status = "notify " + id + " 2ada ";
    // Refused before control is asked for; then granted, and a target power taken.
    radio.sender->send(WriteCommand{"2ad9", {0x05, 0xfa, 0x00}, true});
    ASSERT_TRUE(radio.host.wait_for(answers + "800505"));
    radio.sender->send(WriteCommand{"2ad9", {0x00}, true});
    ASSERT_TRUE(radio.host.wait_for(answers + "800001"));
    radio.sender->send(WriteCommand{"2ad9", {0x05, 0xfa, 0x00}, true});
    ASSERT_TRUE(radio.host.wait_for(answers + "800501"));
    ASSERT_TRUE(radio.host.wait_for(status + "08fa00"));
    // A power the machine does not support, and a request it does not offer.
    radio.sender->send(WriteCommand{"2ad9", {0x05, 0x10, 0x27}, true});
    radio.sender->send(WriteCommand{"2ad9", {0x02, 0xe8, 0x03}, true});
    ASSERT_TRUE(radio.host.wait_for(answers + "800202"));
    EXPECT_EQ(radio.host.calls(answers),
              (std::vector<std::string>{answers + "800505", answers + "800001", answers + "800501", answers + "800503",
                                        answers + "800202"}));
    // Only the accepted target produces a status notification; refusals produce none.
    EXPECT_EQ(radio.host.calls(status), std::vector<std::string>{status + "08fa00"});
    // Each answer comes after its write was reported.
    auto calls = radio.host.calls();
    // Gives a call's position in the log; a call that is missing gets the log's length, which is
    // larger than any found position.
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("tx 2ad9 00 ok"), at(answers + "800001"));

    // The power moves to the target and stays there.
    const std::string data = "notify " + id + " 2ad2 ";
    // Waits up to ten seconds for three frames at 250 W, since the power reaches the target in
    // steps.
    ASSERT_TRUE(radio.host.wait_until([&](const auto& so_far) {
        int at_target = 0;
        for (const auto& c : so_far) at_target += bike_power(c, data) == 250;
        return at_target >= 3;
    }, std::chrono::seconds(10)));
    std::vector<int> after;
    bool targeted = false;
    for (const auto& c : radio.host.calls()) {
        // Only the powers after the target's status count; earlier frames show the recorded power.
        if (c == status + "08fa00") targeted = true;
        if (auto power = bike_power(c, data); power && targeted) after.push_back(*power);
    }
    ASSERT_GE(after.size(), 3u);
    // No step is larger than 50 W, and the last frame shows the target exactly.
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_LE(std::abs(after[i] - after[i - 1]), 50) << i;
    EXPECT_EQ(after.back(), 250);

    // Control belongs to one connection.
    radio.sender->send(DisconnectCommand{});
    ASSERT_TRUE(radio.host.wait_for("status scanning", 2));
    radio.sender->send(ConnectCommand{id});
    ASSERT_TRUE(radio.host.wait_for("status connected", 2));
    // After reconnecting, control must be requested again, so the same target is refused as at the
    // start.
    radio.sender->send(WriteCommand{"2ad9", {0x05, 0xfa, 0x00}, true});
    ASSERT_TRUE(radio.host.wait_for(answers + "800505", 2));
}

// Every fleet capture loads without a problem and yields one peripheral with its own advertised
// name.
TEST(SimulatedCentral, TheFleetIsNineDevicesInRange) {
    auto central = SimulatedCentral::open(FLEET);
    ASSERT_TRUE(central) << central.error();
    EXPECT_TRUE((*central)->problems().empty());
    auto peripherals = (*central)->adapters()->front()->peripherals();
    ASSERT_TRUE(peripherals);
    std::set<std::string> names;
    // Each fleet peripheral's properties are expected to carry a name, since it is dereferenced
    // without a check.
    for (const auto& p : *peripherals) names.insert(*(*p->properties())->name);
    EXPECT_EQ(names, (std::set<std::string>{"Bike Computer B2", "Crank PM P3", "HR Strap H2", "Rower W4", "Smart Trainer T20",
                                            "SpeedCad S1", "Spin Bike V7", "Trainer K4", "Treadmill R5"}));
}

}  // namespace
}  // namespace movra::ble
