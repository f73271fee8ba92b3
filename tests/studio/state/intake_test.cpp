// What the radio hands the studio: adverts of devices in range and their labels, the recording
// of the chosen device's adverts and notifications, a connection's GATT table, and the guard
// against a connection that is no longer the open source's.

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "capture/read.hpp"
#include "support/files.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"

namespace movra::studio {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Device ids the tests advertise under; devices() keys its map by these same strings, so
// seen.at(INTAKE_BIKE) finds the entry its adverts built.
constexpr const char* INTAKE_BIKE = "AA:00:00:00:00:01";
constexpr const char* TRAINER = "AA:00:00:00:00:02";

// The aggregate's member order (id, manufacturer bytes, services, name, service data, rssi)
// differs from this parameter order, so changing either side means keeping the two in step.
ble::Advert advert(std::string id, std::vector<std::uint8_t> mfr = {}, std::optional<std::string> name = std::nullopt,
                   std::optional<std::int16_t> rssi = std::nullopt, std::vector<std::string> services = {},
                   std::map<std::string, text::Bytes> service_data = {}) {
    return ble::Advert{std::move(id), std::move(mfr), std::move(services), std::move(name), std::move(service_data), rssi};
}

class Intake : public test::StudioTest {
protected:
    // Tables are written before make() so the studio starts with them registered; bike is matched
    // by its company id, std-heart-rate by service 180d and trainer by service 1826, as the labels
    // below show.
    Intake() {
        dir.table("bike", test::bike_table());
        dir.table("std-heart-rate", test::notify_table("std-heart-rate", "180d", "2a37", "heart_rate", "u8[1]"));
        // The trailing "01" is the trainer table's start write, later found queued in pending as a
        // write of 01 to 2ad3 once the device connects.
        dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]", "01"));
        make();
    }

    // The lambda returns the map by value, so assertions look at a snapshot of the session's
    // table, not at state that later calls change.
    std::map<std::string, DeviceSeen> devices() {
        return read([](Session& s) { return s.devices; });
    }

    // An unreadable file gives a marker text instead of an error, so a comparison against expected
    // contents simply fails.
    std::string file_text(const std::filesystem::path& path) { return os::read_file(path).value_or("(unreadable)"); }

    static std::string line_text(const capture::Line& line) { return json::to_text(capture::line_to_value(line)); }

    // Two services, 1826 with notifying 2ad2 and 180a with readable 2a29, plus reads of 2a29 (41
    // 42) and 2a24 (43); 2a24 is read though no listed service declares it, and it is still
    // recorded.
    ble::Connection connection() {
        ble::Connection c;
        c.services = {capture::GattService{"1826", {capture::GattCharacteristic{"2ad2", {"notify"}}}},
                      capture::GattService{"180a", {capture::GattCharacteristic{"2a29", {"read"}}}}};
        c.reads = {{"2a29", {0x41, 0x42}}, {"2a24", {0x43}}};
        c.subscribed = {"2ad2"};
        return c;
    }
};

TEST_F(Intake, AdvertsFromSeveralDevicesFillTheDeviceTable) {
    // The company id is the first two manufacturer bytes read little-endian: 59 00 gives 0059, and
    // 4e 01 later gives 014e.
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}, "Bike", -60, {"1818"}, {{"fe95", {1}}}));
    studio->on_advert(advert(TRAINER, {0x01}, std::nullopt, std::nullopt, {"1826"}));
    // This 3000 ms gap stays the longest; the 500 ms that follows does not replace it, and first
    // to last spans 3500 ms.
    advance(3000);
    studio->on_advert(
        advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02, 0x03}, std::nullopt, std::nullopt, {"fe95", "180f"}));
    advance(500);
    studio->on_advert(advert(INTAKE_BIKE, {0x4e, 0x01}, "Bike 2"));
    // A third device with an empty advert is still listed, only without a label.
    studio->on_advert(advert("AA:00:00:00:00:03"));

    const auto seen = devices();
    ASSERT_EQ(seen.size(), 3u);
    const DeviceSeen& bike = seen.at(INTAKE_BIKE);
    // The name follows the latest advert that carries one, while rssi keeps -60 because later
    // adverts report none.
    EXPECT_EQ(bike.name, "Bike 2");
    EXPECT_EQ(bike.rssi, -60);
    EXPECT_THAT(bike.companies.items(), ElementsAre("0059", "014e"));
    EXPECT_THAT(bike.services.items(), ElementsAre("1818", "fe95", "180f"));
    EXPECT_EQ(bike.adverts, 3u);
    EXPECT_EQ(bike.longest_gap_ms, 3000u);
    EXPECT_EQ(bike.last_seen - bike.first_seen, std::chrono::milliseconds(3500));
    // Set by the second advert's five manufacturer bytes and kept through the third's two; four
    // bytes alone, as in the first, are not data.
    EXPECT_TRUE(bike.has_data);
    // Labelled by its first advert: the company's table matched it.
    EXPECT_EQ(bike.known, "Bike bike");

    const DeviceSeen& trainer = seen.at(TRAINER);
    // One manufacturer byte cannot hold a two-byte company id, so the trainer lists none.
    EXPECT_THAT(trainer.companies.items(), IsEmpty());
    EXPECT_EQ(trainer.adverts, 1u);
    EXPECT_EQ(trainer.longest_gap_ms, 0u);
    EXPECT_FALSE(trainer.has_data);
    EXPECT_EQ(trainer.known, "Reader trainer");
    EXPECT_EQ(seen.at("AA:00:00:00:00:03").known, std::nullopt);
    // Nothing is published for adverts without a recording.
    EXPECT_THAT(events(), IsEmpty());
}

// A device that advertises ever-new service-data UUIDs and an endless name (as advertising spam
// does) keeps the first of them; its recording, header and packets, reads back.
TEST_F(Intake, ASpammingDeviceKeepsTheFirstItSentAndItsRecordingReadsBack) {
    // Each index gives a distinct UUID on the Bluetooth base form, so every advert brings a
    // service-data UUID never seen before.
    const auto uuid = [](std::size_t i) { return fmt::format("{:08x}-0000-1000-8000-00805f9b34fb", i); };
    // Far longer than capture::NAME_MOST_BYTES, so the stored name must come out cut to exactly
    // that many bytes.
    const std::string endless(1500000, 'N');
    // Four rounds of every company id of one high byte; the last advert names the device.
    constexpr std::size_t SENT = 4 * 256;
    // The low byte runs through all 256 values four times with high byte 00; the first
    // DEVICE_COMPANIES_MOST ids are kept and each later advert of an unkept id counts again,
    // giving 4 × (256 − most) left out.
    for (std::size_t i = 0; i < SENT; ++i)
        studio->on_advert(advert(INTAKE_BIKE, {static_cast<std::uint8_t>(i), 0x00},
                                 i + 1 == SENT ? std::optional(endless) : std::nullopt, -50, {"1818"},
                                 {{uuid(i), {0x01}}}));
    const DeviceSeen seen = devices().at(INTAKE_BIKE);
    EXPECT_TRUE(seen.name == std::string(capture::NAME_MOST_BYTES, 'N'));
    // Service 1818 is first and the service-data UUIDs fill the remaining DEVICE_SERVICES_MOST − 1
    // places; as every UUID is new, each of the other SENT − (most − 1) counts once as left out.
    ASSERT_EQ(seen.services.items().size(), DEVICE_SERVICES_MOST);
    EXPECT_EQ(seen.services.items()[1], uuid(0));
    EXPECT_EQ(seen.services.left_out(), SENT - (DEVICE_SERVICES_MOST - 1));
    EXPECT_EQ(seen.companies.items().size(), DEVICE_COMPANIES_MOST);
    EXPECT_EQ(seen.companies.left_out(), 4 * (256 - DEVICE_COMPANIES_MOST));

    // The device is chosen through the session itself; it must succeed before start_recording
    // below has a source to record.
    studio->act([&](Session& session, Outbox& out) {
        ASSERT_TRUE(session.choose_device(INTAKE_BIKE, "2026-01-01T00:00:00Z", out.events));
    });
    // It waits for a connection (no data in its adverts): its table and values are recorded.
    const auto path = start_recording();
    // 2000 characteristics in one service; the header keeps GATT_CHARACTERISTICS_MOST − 2 of them,
    // since the two other services' characteristics count toward the same limit.
    capture::GattService wide{uuid(0), {}};
    for (std::size_t i = 0; i < 2000; ++i) wide.characteristics.push_back({uuid(i), {"read", "notify"}});
    ble::Connection c = connection();
    c.services.push_back(std::move(wide));
    // The one-byte read of 2a29 is recorded; the 100000-byte read of 2a24 leaves no line.
    c.reads = {{"2a29", {0x41}}, {"2a24", std::vector<std::uint8_t>(100000, 0x01)}};
    studio->on_connected(INTAKE_BIKE, c);
    // Of these four, only the one-byte notification on 2ad2 reaches the file: an oversized
    // payload, an oversized characteristic id and an oversized write are all left out.
    studio->on_notification(INTAKE_BIKE, "2ad2", std::vector<std::uint8_t>(100000, 0x01));
    studio->on_notification(INTAKE_BIKE, std::string(100000, 'u'), std::vector<std::uint8_t>{0x01});
    studio->on_notification(INTAKE_BIKE, "2ad2", std::vector<std::uint8_t>{0x02});
    studio->log_tx(INTAKE_BIKE, "2ad3", std::vector<std::uint8_t>(100000, 0x01), std::nullopt);

    const auto read_back = capture::read_capture(path);
    ASSERT_TRUE(read_back) << read_back.error();
    // Header, the short read and the short notification, and nothing else.
    ASSERT_EQ(read_back->size(), 3u);
    const auto& header = std::get<capture::Header>(read_back->front());
    EXPECT_EQ(header.device.services.size(), DEVICE_SERVICES_MOST);
    EXPECT_TRUE(header.device.name == seen.name);
    ASSERT_EQ(header.gatt.size(), 3u);
    EXPECT_EQ(header.gatt.back().characteristics.size(), capture::GATT_CHARACTERISTICS_MOST - 2);
    // t is 0 because the clock was not advanced after the recording began.
    EXPECT_EQ(line_text((*read_back)[1]), R"({"chr":"2a29","data":"41","kind":"read","t":0,"type":"packet"})");
    EXPECT_EQ(line_text((*read_back)[2]), R"({"chr":"2ad2","data":"02","kind":"notify","t":0,"type":"packet"})");
}

// An advert carrying more than any advert can (from a radio that is not one) is not recorded; the
// name of one that is, is cut.
TEST_F(Intake, ABroadcastRecordingKeepsNoAdvertPastWhatALineHolds) {
    const std::string endless(1500000, 'N');
    std::map<std::string, text::Bytes> entries;
    // A hundred service-data entries, more than an advert can carry: this advert is dropped from
    // the recording whole.
    for (std::size_t i = 0; i < 100; ++i) entries.emplace(fmt::format("{:04x}", i), text::Bytes{0x02});
    // With connect false the chosen device is recorded from its adverts, not over a connection.
    choose(INTAKE_BIKE, false, "0059");
    const auto path = start_recording();
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01}, std::nullopt, std::nullopt, {}, entries));
    // 5000 manufacturer bytes are likewise dropped; only the third advert becomes a packet line,
    // with its name cut.
    studio->on_advert(advert(INTAKE_BIKE, std::vector<std::uint8_t>(5000, 0x59)));
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01}, endless));

    const auto read_back = capture::read_capture(path);
    ASSERT_TRUE(read_back) << read_back.error();
    ASSERT_EQ(read_back->size(), 2u);
    const auto& packet = std::get<capture::Packet>(read_back->back());
    EXPECT_EQ(packet.mfr, "590001");
    EXPECT_TRUE(packet.name == std::string(capture::NAME_MOST_BYTES, 'N'));
}

// The parts of one advertisement are heard once; each is still recorded.
TEST_F(Intake, ThePartsOfOneAdvertisementAreHeardOnce) {
    choose(INTAKE_BIKE, false, "0059");
    start_recording();
    for (int second = 0; second < 3; ++second) {
        studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02, 0x03}));
        advance(2);
        ble::Advert data = advert(INTAKE_BIKE, {}, std::nullopt, std::nullopt, {}, {{"fe95", {0x01}}});
        // Marked as a further part of the advert heard 2 ms before: it is recorded, but neither
        // counts as a new advert nor opens a 2 ms gap.
        data.continues = true;
        studio->on_advert(data);
        advance(998);
    }
    const DeviceSeen seen = devices().at(INTAKE_BIKE);
    // Three adverts a second apart, so the longest gap is 1000 ms and all three fall in the last
    // minute.
    EXPECT_EQ(seen.adverts, 3u);
    EXPECT_EQ(seen.longest_gap_ms, 1000u);
    EXPECT_EQ(seen.recent.last_minute(read([](Session& s) { return s.now(); })), 3u);
    // The header plus two parts a second for three seconds.
    EXPECT_EQ(lines().size(), 7u) << "every part recorded";
}

TEST_F(Intake, AGapWhileTheScanWasPausedIsNotTheDevicesOwn) {
    studio->set_radio_status("scanning");
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}));
    advance(2000);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}));
    // a connection pauses the scan for minutes: the bike was not listened for meanwhile
    studio->set_radio_status("connecting");
    studio->set_radio_status("connected");
    // Had these 434 s been counted they would be the longest gap; the 1500 ms from scanning again
    // to the next advert stays under the earlier 2000 ms.
    advance(434000);
    studio->set_radio_status("scanning");
    advance(1500);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}));
    EXPECT_EQ(devices().at(INTAKE_BIKE).longest_gap_ms, 2000u);
    // a status said again while scanning does not restart the count: this gap is the bike's own
    studio->set_radio_status("scanning");
    advance(5000);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}));
    EXPECT_EQ(devices().at(INTAKE_BIKE).longest_gap_ms, 5000u);
}

TEST_F(Intake, FourBytesOfManufacturerDataAreNotData) {
    struct Case {
        std::vector<std::uint8_t> mfr;
        std::vector<std::string> companies;
        bool has_data;
    };
    // Four bytes give a company id but no data, five give both, and one byte or none gives
    // neither.
    const Case cases[] = {{{0x59, 0x00, 0x01, 0x02}, {"0059"}, false},
                          {{0x59, 0x00, 0x01, 0x02, 0x03}, {"0059"}, true},
                          {{0x59}, {}, false},
                          {{}, {}, false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own device id so no earlier case's merged companies or data carry
        // over.
        const std::string id = "BB:00:00:00:00:0" + std::to_string(n++);
        studio->on_advert(advert(id, c.mfr));
        EXPECT_EQ(devices().at(id).companies.items(), c.companies) << id;
        EXPECT_EQ(devices().at(id).has_data, c.has_data) << id;
    }
}

TEST_F(Intake, TheLastOfSeveralAppearancesLabelsAndAReloadLabelsAgain) {
    // The name starts with a byte that is not valid UTF-8; it is kept with U+FFFD in its place,
    // and the label joins table and name with a middle dot, the trainer table of the last listed
    // service labelling it.
    studio->on_advert(advert(TRAINER, {}, "\xffTrainer", std::nullopt, {"180d", "1826"}));
    EXPECT_EQ(devices().at(TRAINER).known, "Reader trainer \u00b7 \ufffdTrainer");
    EXPECT_EQ(devices().at(TRAINER).name, "\xef\xbf\xbdTrainer");

    // The trainer table now matches 1827, so service 1826 no longer labels anything.
    dir.table("trainer", test::notify_table("trainer", "1827", "2ad2", "power", "u16le[2]"));
    studio->reload_registry();
    // The reload clears the label although 180d still matches a table; the next advert, listing
    // only 180d, labels it again.
    EXPECT_EQ(devices().at(TRAINER).known, std::nullopt);
    studio->on_advert(advert(TRAINER, {}, std::nullopt, std::nullopt, {"180d"}));
    EXPECT_EQ(devices().at(TRAINER).known, "Reader std-heart-rate");
}

// The labels GET /api/devices answers for a registry changed by hand, with no save of the program's.
TEST_F(Intake, LabelsFollowTablesAddedOrRemovedByHand) {
    const std::string rower = test::notify_table("rower", "1830", "2ad1", "power", "u16le[2]");
    // The same bike table under a new label, its nine characters "Bike bike" replaced in place.
    std::string road_bike = test::bike_table("bike");
    road_bike.replace(road_bike.find("Bike bike"), 9, "Road bike");
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* device;
        std::vector<std::string> services;
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"a table added", [&] { dir.table("rower", rower); }, "CC:00:00:00:00:01", {"1830"}, std::nullopt,
         "Reader rower"},
        {"a table removed", [&] { std::filesystem::remove(dir.root() / "tables" / "std-heart-rate.yaml"); },
         "CC:00:00:00:00:02", {"180d"}, "Reader std-heart-rate", std::nullopt},
        {"a table renamed", [&] { dir.table("bike", road_bike); }, "CC:00:00:00:00:03", {}, "Bike bike", "Road bike"},
    };
    // Reads the label through devices_json, the answer the API gives, rather than the session's
    // table.
    auto known = [&](const std::string& device) -> std::optional<std::string> {
        const json::Value devices = studio->devices_json();
        for (const json::Value& entry : devices.as_array()) {
            const auto& object = entry.as_object();
            if (object.find("device_id")->as_string() != device) continue;
            const json::Value* label = object.find("known");
            if (label->is_string()) return label->as_string();
            return std::nullopt;
        }
        // A device missing from the list fails the case rather than passing as unlabelled.
        ADD_FAILURE() << device << " is not listed";
        return std::nullopt;
    };
    for (const Case& c : cases) {
        // The bike case relies on four manufacturer bytes with company 0059 for its label, the
        // service cases on their service UUIDs alone.
        const std::vector<std::uint8_t> mfr =
            c.services.empty() ? std::vector<std::uint8_t>{0x59, 0x00, 0x01, 0x02} : std::vector<std::uint8_t>{};
        studio->on_advert(advert(c.device, mfr, std::nullopt, std::nullopt, c.services));
        EXPECT_EQ(known(c.device), c.before) << c.name;
        // The tables change by hand between the two adverts with no reload_registry call; the
        // second advert's label must already reflect the change.
        c.change();
        studio->on_advert(advert(c.device, mfr, std::nullopt, std::nullopt, c.services));
        EXPECT_EQ(known(c.device), c.after) << c.name;
    }
}

TEST_F(Intake, ABroadcastRecordingKeepsTheChosenDevicesAdverts) {
    choose(INTAKE_BIKE, false, "0059");
    const auto path = start_recording();
    // Packet times count from the recording's start, so this advert is at t 120.
    advance(120);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x96, 0x00}, "Bike", -55));
    studio->on_advert(advert(TRAINER, {0x59, 0x00, 0x10, 0x00}, "Other", -40));
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {}, std::nullopt, std::nullopt, {"fe95"}, {{"fe95", {0x01, 0x02}}}));
    studio->on_advert(advert(INTAKE_BIKE, {}, "Bike"));
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xc8, 0x00}));

    // The packet event's hex omits the two company bytes the chosen company names (59 00), while
    // the file keeps the whole manufacturer data; 96 00 decodes to power 150. The other device and
    // the service-data advert publish nothing.
    EXPECT_THAT(events(),
                ElementsAre(R"({"hex":"9600","rssi":-55,"stream":"adv","t":120,"type":"packet"})",
                            R"({"source":{"fields":[{"decimals":0,"id":1,"key":"power","kind":"instantaneous","max":2000.0,"min":0.0,"name":"Power","tier":"experimental","type":"int","unit":"W"}],"name":"Bike bike","source_id":"bike:AA:00:00:00:00:01","table":"bike","table_version":1,"type":"source_appeared"},"type":"source"})",
                            R"({"fields":{"power":150},"out_of_range":[],"stale":false,"t":120,"type":"values"})",
                            R"({"hex":"c800","rssi":null,"stream":"adv","t":140,"type":"packet"})",
                            R"({"fields":{"power":200},"out_of_range":[],"stale":false,"t":140,"type":"values"})"));
    const auto kept = lines();
    ASSERT_EQ(kept.size(), 4u);
    // The name-only advert at 130 adds no line of its own: the file holds the header and three
    // packets.
    EXPECT_EQ(line_text(kept[1]), R"({"kind":"adv","mfr":"59009600","name":"Bike","rssi":-55,"t":120,"type":"packet"})");
    EXPECT_EQ(line_text(kept[2]), R"({"kind":"adv","service_data":{"fe95":"0102"},"t":130,"type":"packet"})");
    EXPECT_EQ(line_text(kept[3]), R"({"kind":"adv","mfr":"5900c800","t":140,"type":"packet"})");
    // The file holds the same lines, one a line.
    std::string expected;
    // The expected file text is rebuilt from the kept lines with the same writer, so the file must
    // hold exactly those lines in order.
    for (const auto& line : kept) capture::line_to_json_vec(expected, line);
    EXPECT_EQ(file_text(path), expected);
    // live_values keeps the last decoded value, 0xc8 = 200 W.
    EXPECT_EQ(read([](Session& s) { return s.source->live_values; }), (std::map<std::string, double>{{"power", 200}}));
}

TEST_F(Intake, APacketEventKeepsTheCompanyIdWhenTheHeaderNamesNone) {
    choose(INTAKE_BIKE, false);
    start_recording();
    // With no company chosen the whole manufacturer data, company bytes included, shows as hex.
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x01, 0x02}));
    const auto got = events();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), R"({"hex":"59000102","rssi":null,"stream":"adv","t":0,"type":"packet"})");
    EXPECT_EQ(line_text(lines()[1]), R"({"kind":"adv","mfr":"59000102","t":0,"type":"packet"})");
}

TEST_F(Intake, AConnectedDeviceGivesItsGattReadsAndNotifications) {
    choose(TRAINER, true, std::nullopt, {"1826"});
    const auto path = start_recording();
    // The connection is kept as soon as a connected recording runs, before any connection exists.
    EXPECT_TRUE(studio->keeps_connection());
    advance(50);
    // Adverts are not recorded while connecting.
    studio->on_advert(advert(TRAINER, {0x59, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_THAT(events(), IsEmpty());

    // The connection publishes its GATT table and only then the source, labelled by the trainer
    // table.
    studio->on_connected(TRAINER, connection());
    EXPECT_THAT(
        events(),
        ElementsAre(
            R"({"gatt":[{"characteristics":[{"properties":["notify"],"uuid":"2ad2"}],"uuid":"1826"},{"characteristics":[{"properties":["read"],"uuid":"2a29"}],"uuid":"180a"}],"subscribed":["2ad2"],"type":"connected"})",
            R"({"source":{"connectable":true,"fields":[{"decimals":0,"id":1,"key":"power","kind":"instantaneous","max":2000.0,"min":0.0,"name":"Power","tier":"experimental","type":"int","unit":"W"}],"name":"Reader trainer · Bike","source_id":"trainer:live","table":"trainer","table_version":1,"type":"source_appeared"},"type":"source"})"));
    // The table's start write waits in pending for the engine tick.
    EXPECT_EQ(read([](Session& s) { return s.source->pending; }),
              (std::vector<ble::RadioCommand>{ble::WriteCommand{"2ad3", {0x01}, false}}));
    // The start write waits in pending; nothing is sent to the radio until the engine's tick.
    EXPECT_THAT(commands(), IsEmpty());

    const auto kept = lines();
    ASSERT_EQ(kept.size(), 3u);
    // The header is replaced in memory with the GATT table and both reads are recorded at the
    // connection's time, t 50.
    EXPECT_EQ(std::get<capture::Header>(kept[0]).gatt, connection().services);
    EXPECT_EQ(line_text(kept[1]), R"({"chr":"2a29","data":"4142","kind":"read","t":50,"type":"packet"})");
    EXPECT_EQ(line_text(kept[2]), R"({"chr":"2a24","data":"43","kind":"read","t":50,"type":"packet"})");
    // The file was written again with the GATT table in its header.
    std::string expected;
    for (const auto& line : kept) capture::line_to_json_vec(expected, line);
    EXPECT_EQ(file_text(path), expected);

    advance(25);
    studio->on_notification(TRAINER, "2ad2", std::vector<std::uint8_t>{0x00, 0x00, 0xfa, 0x00});
    // Bytes 2 and 3 read little-endian, fa 00, give power 250; the notification is one packet line
    // appended to the file.
    EXPECT_THAT(events(), ElementsAre(R"({"hex":"0000fa00","stream":"2ad2","t":75,"type":"packet"})",
                                      R"({"fields":{"power":250},"out_of_range":[],"stale":false,"t":75,"type":"values"})"));
    EXPECT_EQ(line_text(lines().back()), R"({"chr":"2ad2","data":"0000fa00","kind":"notify","t":75,"type":"packet"})");
    capture::line_to_json_vec(expected, lines().back());
    EXPECT_EQ(file_text(path), expected);
}

TEST_F(Intake, AConnectionOfACaptureOpenedFromAFileRewritesNoFile) {
    const auto path = captures.write("old.capture.jsonl",
                                     R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":{}})"
                                     "\n");
    ASSERT_TRUE(studio->open_capture(path));
    // Makes the opened capture's source the trainer asking to connect, so the connection below
    // passes the guard.
    studio->act([](Session& s, Outbox&) {
        s.source->device_id = TRAINER;
        s.source->connect = true;
    });
    studio->on_connected(TRAINER, connection());
    // The header in memory takes the GATT table, yet the file opened from disk keeps its text
    // unchanged.
    EXPECT_EQ(std::get<capture::Header>(lines()[0]).gatt, connection().services);
    EXPECT_EQ(file_text(path),
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":{}})"
              "\n");
}

TEST_F(Intake, NotificationsWithoutARecordingLeaveNoTrace) {
    choose(TRAINER, true, std::nullopt, {"1826"});
    studio->on_notification(TRAINER, "2ad2", std::vector<std::uint8_t>{1, 2, 3, 4});
    EXPECT_THAT(events(), IsEmpty());
    // The session holds only its header: no packet line and no event for notifications while not
    // recording.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Intake, AConnectionThatIsNotTheOpenSourcesChangesNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> chosen;  // none: no source
        bool connect;
        std::string served;
    };
    const Case cases[] = {
        {"no source", std::nullopt, true, TRAINER},
        {"another device", std::string(INTAKE_BIKE), true, TRAINER},
        {"a source that did not ask to connect", std::string(TRAINER), false, TRAINER},
    };
    for (const Case& c : cases) {
        if (c.chosen) {
            choose(*c.chosen, c.connect, std::nullopt, {"1826"});
            start_recording();
        } else {
            // No source at all for the first case.
            studio->act([](Session& s, Outbox&) { s.source.reset(); });
        }
        // Drains the events of choosing and starting, so only what the foreign connection causes
        // is left.
        events();
        studio->on_connected(c.served, connection());
        studio->on_notification(c.served, "2ad2", std::vector<std::uint8_t>{0, 0, 1, 0});
        // Stopping under the served device's id ends nothing either; the recording stays on.
        studio->stop_recording(c.served);
        // Only the connection itself is told of.
        const auto got = events();
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_THAT(got[0], testing::HasSubstr(R"("type":"connected")")) << c.what;
        if (!c.chosen) continue;
        EXPECT_EQ(lines().size(), 1u) << c.what;
        EXPECT_THAT(std::get<capture::Header>(lines()[0]).gatt, IsEmpty()) << c.what;
        // The recording still runs and the table's start write was never queued.
        EXPECT_TRUE(read([](Session& s) { return s.source->recording && s.source->pending.empty(); })) << c.what;
    }
}

TEST_F(Intake, TheRadiosStopEndsTheRecordingOfItsDevice) {
    choose(TRAINER, true);
    start_recording();
    events();
    studio->stop_recording(TRAINER);
    // Stopping publishes the recording's end, and with it the connection is no longer kept.
    EXPECT_THAT(events(), ElementsAre(R"({"on":false,"type":"recording"})"));
    EXPECT_FALSE(studio->keeps_connection());
}

TEST_F(Intake, TheConnectionIsKeptOnlyWhileAConnectedRecordingRuns) {
    EXPECT_FALSE(studio->keeps_connection());
    choose(TRAINER, true);
    EXPECT_FALSE(studio->keeps_connection());
    start_recording();
    EXPECT_TRUE(studio->keeps_connection());
    // Choosing the same device without connect and starting again drops the need to keep the
    // connection.
    choose(TRAINER, false);
    start_recording();
    EXPECT_FALSE(studio->keeps_connection());
}

// The events about what reached the recording: packets shown and the pauses of its writing.
std::vector<std::string> recording_events(const std::vector<std::string>& all) {
    std::vector<std::string> out;
    for (const std::string& e : all)
        if (e.find(R"("type":"packet")") != std::string::npos || e.find(R"("type":"recording_write")") != std::string::npos)
            out.push_back(e);
    return out;
}

TEST_F(Intake, AFullDiskPausesTheRecordingAndNothingUnwrittenCountsAsRecorded) {
    choose(INTAKE_BIKE, false, "0059");
    start_recording();
    advance(100);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x96, 0x00}));
    // The disk fills: every write of the file fails from here on.
    auto full = movra::test::recording_file_at<RecordingFile>("/dev/full");
    ASSERT_TRUE(full);
    studio->act([&](Session& session, Outbox&) { session.source->recording_file = std::move(*full); });
    // Drains earlier events so only those of the failing writes are checked.
    events();
    for (int i = 0; i < 3; ++i) {
        advance(10);
        studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xc8, 0x00}));
    }
    // Said once, at the first failure; no packet is shown that the file did not take.
    EXPECT_THAT(recording_events(events()),
                ElementsAre(R"({"error":"Recording paused: the disk is full","type":"recording_write"})"));
    // The header and the one packet written before the failure; the three refused packets are
    // neither lines nor counted in the summary's streams.
    EXPECT_EQ(lines().size(), 2u);
    const json::Value summary = read([](Session& s) { return s.summary_json(); });
    EXPECT_EQ(json::to_text(*summary.as_object().find("write_error")), R"("Recording paused: the disk is full")");
    EXPECT_EQ(json::to_text(*summary.as_object().find("streams")), R"([{"key":"adv","packets":1}])");
    // A note is refused with the same words, and stopping ends the pause.
    EXPECT_EQ(studio->act([](Session& session, Outbox& out) {
                  return session.record_line(capture::Note{200, "x", {}}, out.events);
              }),
              std::unexpected(std::string("Recording paused: the disk is full")));
    (void)studio->stop_recording();
    // Stopping clears the pause with a null error event and a null write_error.
    EXPECT_THAT(recording_events(events()), ElementsAre(R"({"error":null,"type":"recording_write"})"));
    EXPECT_EQ(json::to_text(*read([](Session& s) { return s.summary_json(); }).as_object().find("write_error")), "null");
}

TEST_F(Intake, ARemovedFolderPausesTheRecordingUntilItIsBackAndThenTheFileHoldsEveryCountedLine) {
    choose(INTAKE_BIKE, false, "0059");
    const auto path = start_recording();
    advance(100);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0x96, 0x00}));
    events();
    // Deleting the captures folder makes every following write fail with the OS error text below.
    std::filesystem::remove_all(captures.root());
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xc8, 0x00}));
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xc9, 0x00}));
    EXPECT_THAT(recording_events(events()),
                ElementsAre(R"x({"error":"Recording paused: No such file or directory (os error 2)","type":"recording_write"})x"));
    EXPECT_EQ(lines().size(), 2u);

    // The folder is back: the next line puts the file back whole, and the pause ends.
    std::filesystem::create_directories(captures.root());
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xca, 0x00}));
    EXPECT_THAT(recording_events(events()),
                ElementsAre(R"({"error":null,"type":"recording_write"})",
                            R"({"hex":"ca00","rssi":null,"stream":"adv","t":130,"type":"packet"})"));
    const auto kept = lines();
    // Header, the 0x96 packet and the 0xca packet; the two packets refused during the pause stay
    // out.
    ASSERT_EQ(kept.size(), 3u);
    std::string expected;
    for (const auto& line : kept) capture::line_to_json_vec(expected, line);
    EXPECT_EQ(file_text(path), expected);
    // Later lines go on into that file.
    advance(10);
    studio->on_advert(advert(INTAKE_BIKE, {0x59, 0x00, 0xcb, 0x00}));
    // Further lines are appended to the rewritten file as usual.
    capture::line_to_json_vec(expected, lines().back());
    EXPECT_EQ(file_text(path), expected);
}

}  // namespace
}  // namespace movra::studio
