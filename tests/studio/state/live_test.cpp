// Live decoding during a recording: which source the pages show when several tables read the
// connected device, adoption of a source that speaks when the live one does not, staleness,
// and values that are shown but not kept.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/studio_fixture.hpp"

namespace movra::studio {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* DEVICE = "AA:00:00:00:00:02";

// Fixture for live decoding; connect calls make, so each test registers its tables with dir before
// connecting, and notify, summary and the read helpers only work after it.
class Live : public test::StudioTest {
protected:
    // Connects a recording of a device that advertises `services` and has `gatt` services.
    void connect(std::vector<std::string> services = {"180d", "1826"}, std::vector<std::string> gatt = {}) {
        make();
        // The advertised services are the first thing the tables' service ids are matched against,
        // which the case test below varies.
        choose(DEVICE, true, std::nullopt, std::move(services));
        start_recording();
        ble::Connection c;
        // Each GATT service is added with an empty second member, so only its uuid counts when a
        // table looks for its service.
        for (auto& uuid : gatt) c.services.push_back(capture::GattService{std::move(uuid), {}});
        // Both characteristics the tables below notify on count as subscribed, so heart rate and
        // trainer frames both arrive.
        c.subscribed = {"2a37", "2ad2"};
        studio->on_connected(DEVICE, c);
    }

    // The "source" events' source ids, and the "values" events, of the events since the last call.
    std::vector<std::string> summary() {
        std::vector<std::string> out;
        for (const auto& text : events()) {
            auto value = json::Parser(text).value();
            const json::Object& o = value->as_object();
            const std::string& type = o.find("type")->as_string();
            // A source event is cut down to its id, so tests compare only which sources were
            // announced and in what order.
            if (type == "source") out.push_back("source " + o.find("source")->as_object().find("source_id")->as_string());
            // A values event is kept as its whole JSON text, so fields, out_of_range, stale and t
            // are all checked at once; events of any other type are dropped.
            if (type == "values") out.push_back("values " + text);
        }
        return out;
    }

    void notify(const std::string& chr, std::vector<std::uint8_t> bytes) { studio->on_notification(DEVICE, chr, bytes); }

    std::map<std::string, double> live_values() {
        // Returns the map by value, so a test sees what was kept at the moment of the call.
        return read([](Session& s) { return s.source->live_values; });
    }
    std::string live_source_id() {
        // "(none)" stands for a session with no live source id.
        return read([](Session& s) { return s.source->live_source_id.value_or("(none)"); });
    }
};

TEST_F(Live, ADeviceTableTakesOverFromAStandardProfile) {
    dir.table("std-heart-rate", test::notify_table("std-heart-rate", "180d", "2a37", "heart_rate", "u8[1]"));
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]"));
    connect();
    // Both tables match an advertised service, so both are announced, but the trainer ends as the
    // live one.
    EXPECT_THAT(summary(), ElementsAre("source std-heart-rate:live", "source trainer:live"));
    EXPECT_EQ(live_source_id(), "trainer:live");

    // u16le[2] reads bytes 2 and 3 little-endian: 0x96, 0x00 gives 150.
    notify("2ad2", {0, 0, 0x96, 0});
    // The heart rate frame decodes to 70 under u8[1] but produces no values event.
    notify("2a37", {0, 70});
    // The heart rate is not live, and the trainer's values are there: no adoption.
    EXPECT_THAT(summary(), ElementsAre(R"(values {"fields":{"power":150},"out_of_range":[],"stale":false,"t":0,"type":"values"})"));
    EXPECT_EQ(live_values(), (std::map<std::string, double>{{"power", 150}}));
}

TEST_F(Live, TheFirstDeviceTableStaysLiveAndAStandardOneIsOnlyRemembered) {
    dir.table("a-trainer", test::notify_table("a-trainer", "1826", "2ad2", "power", "u16le[2]"));
    dir.table("b-trainer", test::notify_table("b-trainer", "1826", "2ad2", "power", "u16le[0]"));
    dir.table("std-heart-rate", test::notify_table("std-heart-rate", "180d", "2a37", "heart_rate", "u8[1]"));
    connect();
    // b-trainer reads the same characteristic as a-trainer and is not announced, nor is the heart
    // rate table.
    EXPECT_THAT(summary(), ElementsAre("source a-trainer:live"));
    const auto remembered = read([](Session& s) {
        std::vector<std::string> ids;
        // Ids come out in the map's own order, which here is alphabetical.
        for (const auto& [id, value] : s.source->appearances) ids.push_back(id);
        return ids;
    });
    EXPECT_THAT(remembered, ElementsAre("a-trainer:live", "b-trainer:live", "std-heart-rate:live"));
}

TEST_F(Live, ASourceThatSpeaksIsAdoptedWhileTheLiveOneIsSilent) {
    dir.table("std-heart-rate", test::notify_table("std-heart-rate", "180d", "2a37", "heart_rate", "u8[1]"));
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]"));
    connect();
    summary();
    // The clock moves 40 ms with the trainer silent, before any heart rate frame arrives.
    ms->fetch_add(40);
    notify("2a37", {0, 70});
    notify("2a37", {0, 72});
    // The first frame announces the heart rate source before its own values, so no frame is lost
    // to the switch.
    EXPECT_THAT(summary(),
                ElementsAre("source std-heart-rate:live",
                            R"(values {"fields":{"heart_rate":70},"out_of_range":[],"stale":false,"t":0,"type":"values"})",
                            R"(values {"fields":{"heart_rate":72},"out_of_range":[],"stale":false,"t":40,"type":"values"})"));
    EXPECT_EQ(live_source_id(), "std-heart-rate:live");
}

TEST_F(Live, OutOfRangeValuesLeaveAndStaleOnesAreZeros) {
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]"));
    connect();
    summary();
    notify("2ad2", {0, 0, 0x96, 0});
    // 0xff, 0xff decodes to 65535, which falls outside the field's range: power leaves fields and
    // is named in out_of_range instead.
    notify("2ad2", {0, 0, 0xff, 0xff});
    EXPECT_THAT(summary(),
                ElementsAre(R"(values {"fields":{"power":150},"out_of_range":[],"stale":false,"t":0,"type":"values"})",
                            R"(values {"fields":{},"out_of_range":["power"],"stale":false,"t":0,"type":"values"})"));
    // An out-of-range value also removes the field from the kept values rather than keeping the
    // last good 150.
    EXPECT_THAT(live_values(), IsEmpty());

    // A good value again, drained, so the stale event below is the only one.
    notify("2ad2", {0, 0, 0x96, 0});
    summary();
    // A time step past the table's stale time, as a tick gives it.
    advance(5000);
    // Runs the live engine step directly, since nothing here drives the tick that would call it.
    studio->act([](Session& s, Outbox& out) { s.step_live_engine(out.events); });
    EXPECT_THAT(summary(), ElementsAre(R"(values {"fields":{"power":0},"out_of_range":[],"stale":true,"t":5000,"type":"values"})"));
    EXPECT_EQ(live_values(), (std::map<std::string, double>{{"power", 0}}));
}

TEST_F(Live, TheConnectedDeviceIsKnownByItsAdvertisedAndItsGattServices) {
    struct Case {
        const char* what;
        std::vector<std::string> services, gatt;
        bool reads;
    };
    const Case cases[] = {
        {"neither", {}, {}, false},
        {"advertised", {"1826"}, {}, true},
        {"in the GATT table", {}, {"180a", "1826"}, true},
        {"another service", {"180d"}, {"180a"}, false},
    };
    for (const Case& c : cases) {
        // Registered again each time because connect rebuilds the studio.
        dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]"));
        connect(c.services, c.gatt);
        EXPECT_EQ(summary(), c.reads ? std::vector<std::string>{"source trainer:live"} : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(Live, AListIsShownButNotKept) {
    dir.field({.id = 3, .key = "forces", .name = "Forces", .unit = "N", .type = "list"});
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "pw\n  forces: forces") +
                             "layout:\n  start: 0\n  parts:\n    - {name: pw, type: u16le}\n    - {name: forces, type: u8, repeat: true}\n");
    connect();
    summary();
    notify("2ad2", {0x96, 0x00, 3, 4});
    EXPECT_THAT(summary(),
                ElementsAre(R"(values {"fields":{"forces":[3,4],"power":150},"out_of_range":[],"stale":false,"t":0,"type":"values"})"));
    // The list reaches the page in the values event but live_values keeps only numbers, so forces
    // is absent.
    EXPECT_EQ(live_values(), (std::map<std::string, double>{{"power", 150}}));
}

TEST_F(Live, PollFramesOfEitherTickWaitInPendingAndOnlyWhileRecording) {
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]", "01") +
                             "poll: {service: '1826', characteristic: 2ad3, frames: ['05', '0607'], every_ms: 1000}\n");
    connect();
    auto step = [&](std::int64_t by_ms) {
        advance(by_ms);
        studio->act([](Session& s, Outbox& out) { s.step_live_engine(out.events); });
        // std::exchange empties pending, so each step returns only the writes it queued itself.
        return read([](Session& s) { return std::exchange(s.source->pending, {}); });
    };
    using Writes = std::vector<ble::RadioCommand>;
    const ble::WriteCommand first{"2ad3", {0x05}, false};
    const ble::WriteCommand second{"2ad3", {0x06, 0x07}, false};
    EXPECT_EQ(step(0), (Writes{ble::WriteCommand{"2ad3", {0x01}, false}, first}));
    EXPECT_EQ(step(200), Writes{});
    // 200 plus 800 brings the clock to 1000, when the next frame, 0607, is due; at 2000 the
    // rotation is back to 05.
    EXPECT_EQ(step(800), Writes{second});
    EXPECT_EQ(step(1000), Writes{first});
    ASSERT_TRUE(studio->stop_recording());
    // After stop_recording no frame is queued, however much time passes.
    EXPECT_EQ(step(5000), Writes{});
    // Nothing is sent by the step itself.
    EXPECT_THAT(commands(), IsEmpty());
}

}  // namespace
}  // namespace movra::studio
