// Notifications, choosing a source and connection notices.

#include <cmath>

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;
using Texts = std::vector<std::string>;

// The ranges here decide what counts as out of range in the tests below. For example, a payload of
// ffff gives a power of 65535, which is above 2000, so power is listed as out of range instead of
// being stored.
std::vector<FieldDef> notify_fields() {
    return {field("power", FieldType::Int, 0, 0, 2000), field("cadence", FieldType::Int, 0, 0, 200),
            field("speeds", FieldType::List, 0, 0, 100)};
}

// A notify table over a power (u16le at 0), a cadence (u8 at 2) and a list of speeds from byte 3.
Table notify_trainer(std::string id = "trainer", std::string characteristic = "00002AD2-0000-1000-8000-00805F9B34FB") {
    // Each field maps to a layout part by its index. For example, payload 9600 50 0102 traces to
    // power 0x0096 = 150, cadence 0x50 = 80 and speeds [1,2].
    Table t = notify(std::move(id), "1826", std::move(characteristic),
                     {map("power", part(0)), map("cadence", part(1)), map("speeds", part(2))});
    // The layout starts at byte 0. The last part is flagged true, so it repeats over whatever
    // bytes remain: 0102 becomes [1,2], and an empty tail gives no list.
    t.layout = layout(0, {lpart("power", PartType::U16le), lpart("cadence", PartType::U8),
                          lpart("speeds", PartType::U8, std::nullopt, true)});
    return t;
}

// This is a broadcast table keyed on company 0x59. The advertisement 5900 0100 in heard() gives
// power 1, which is the value replayed when the bike is chosen.
Table notify_bike() { return broadcast("bike", company(0x59), {map("power", u16le(0))}); }

// A core that has heard device AA advertise the notify service (and, for `bike`, its company data).
Core heard(std::vector<Table> tables, CoreOptions o = {}) {
    // Sources are keyed as table id, colon, device id, for example trainer:AA. The advertisement
    // below lists service 1826, which creates the notify sources, so the sources().at lookups in
    // the tests succeed.
    Core core = make_core(bundle(notify_fields(), std::move(tables)), o);
    core.on_advertisement(advert("AA", bytes("5900 0100"), 0, "Kickr", {"1826"}, -50));
    return core;
}

// Characteristics match across the short form, the full form with or without dashes, and either
// letter case, while device ids must match exactly. The link is marked connected only when device
// and characteristic both match.
TEST(OnNotify, CharacteristicFormsAndExactDeviceIds) {
    struct Case {
        const char* table_characteristic;
        const char* device;
        const char* characteristic;
        bool decoded;
    };
    // A short id such as 2ad2 stands for the Bluetooth base UUID with those four digits in place.
    // A custom 128-bit id has no short form, so one differing final digit fails. The lower-case
    // aa, the trailing space and the empty strings all miss.
    const Case cases[] = {
        {"00002AD2-0000-1000-8000-00805F9B34FB", "AA", "2ad2", true},
        {"2ad2", "AA", "00002AD2-0000-1000-8000-00805F9B34FB", true},
        {"2AD2", "AA", "00002ad200001000800000805f9b34fb", true},
        {"6e40fec2-b5a3-f393-e0a9-e50e24dcca9e", "AA", "6E40FEC2B5A3F393E0A9E50E24DCCA9E", true},
        {"6e40fec2-b5a3-f393-e0a9-e50e24dcca9e", "AA", "6e40fec2-b5a3-f393-e0a9-e50e24dcca9f", false},
        {"2ad2", "AA", "2ad3", false},
        {"2ad2", "aa", "2ad2", false},
        {"2ad2", "AA ", "2ad2", false},
        {"2ad2", "", "", false},
    };
    for (const auto& c : cases) {
        Core core = heard({notify_trainer("trainer", c.table_characteristic)});
        // The payload 9600 50 decodes to power 150 and cadence 80, which gives one values event
        // whenever the match holds.
        const auto events = core.on_notify(c.device, c.characteristic, bytes("9600 50"), 100);
        EXPECT_EQ(events.size(), c.decoded ? 1u : 0u) << c.table_characteristic << " / " << c.characteristic;
        EXPECT_EQ(core.sources().at("trainer:AA").link->connected, c.decoded);
    }
}

// Every step uses the same core, so a match or miss on one call must not be reused for the next,
// even when the same name comes twice in a row.
TEST(OnNotify, EachNotificationIsMatchedByTheCharacteristicItNames) {
    // One core hearing characteristics in turn: what one call named must not decide the next.
    struct Step {
        const char* characteristic;
        bool decoded;
    };
    const Step steps[] = {
        {"2ad2", true}, {"2ad3", false}, {"2AD2", true}, {"2AD2", true}, {"", false},
        {"00002ad2-0000-1000-8000-00805f9b34fb", true}, {"2ad3", false}, {"2ad3", false}, {"2ad2", true},
    };
    Core core = heard({notify_trainer("trainer", "2ad2")});
    // Time rises by 100 per step, so each notification is later than the one before.
    std::uint64_t t = 0;
    for (const auto& step : steps) {
        t += 100;
        EXPECT_EQ(core.on_notify("AA", step.characteristic, bytes("9600 50"), t).size(), step.decoded ? 1u : 0u)
            << "at " << t << ": " << step.characteristic;
    }
}

// The form that fills a caller's list must give exactly the events the returning form gives, and
// leave the same source state, whatever the list held before.
TEST(OnNotify, TheFormThatFillsAListGivesTheSameEventsWhateverTheListHeld) {
    // The list's earlier events, values maps included, must leave nothing behind in the new ones.
    struct Case {
        const char* what;
        const char* before;  // the notification whose events the list holds, or none
        const char* payload;
    };
    const Case cases[] = {
        {"an empty list", nullptr, "9600 50 0102"},
        {"more fields before than now", "9600 50 010203", "ffff"},
        {"fewer fields before than now", "ffff", "9700 51 04"},
        {"a list field before, single values now", "9600 50 0102", "9800 52"},
        {"nothing decoded now", "9600 50 0102", "96"},
        {"the same fields again", "9600 50 0102", "9700 51 0304"},
        {"as many fields under other keys", "9600 50", "ffff 50 01"},
    };
    for (const auto& c : cases) {
        // Two identical cores are used: one answers through the returning form, the other through
        // the filling form. Both hear the same earlier notification so their sources start equal.
        // The broadcast bike is ignored by notifications, which leaves two values events for the
        // trainers.
        Core returned = heard({notify_bike(), notify_trainer("z-trainer"), notify_trainer("b-trainer")});
        Core filled = heard({notify_bike(), notify_trainer("z-trainer"), notify_trainer("b-trainer")});
        Events list;
        if (c.before) {
            returned.on_notify("AA", "2ad2", bytes(c.before), 100);
            list = filled.on_notify("AA", "2ad2", bytes(c.before), 100);
            // This appends an event of another kind, so the list is both longer than and different
            // from what the new call produces.
            list.push_back(CoreEvent{CoreEvent::SourceStale{"b-trainer:AA"}});
        }
        filled.on_notify("AA", "2ad2", bytes(c.payload), 200, list);
        EXPECT_EQ(texts(list), texts(returned.on_notify("AA", "2ad2", bytes(c.payload), 200))) << c.what;
        // Source values are compared as well as events, so nothing left in the old list may leak
        // into a source's stored values.
        for (const auto& [id, source] : returned.sources())
            EXPECT_EQ(filled.sources().at(id).values, source.values) << c.what << ": " << id;
    }
}

// The held event's source id, time, values, out-of-range list, flags and rssi all differ from what
// the trainer's decode yields.
TEST(OnNotify, AListHoldingOneValuesEventIsFilledAsAFreshOne) {
    // A list of one values event is filled where it stands: none of its members may survive.
    CoreEvent::Values held{"other:ZZ", 7, {{"zzz", json::Value(1.5)}, {"power", json::Value(3LL)}}, {"cadence"},
                           true, true, std::int16_t{-40}};
    const char* payloads[] = {"9600 50 0102", "ffff 50", "96"};
    for (const auto* payload : payloads) {
        // With one source the list keeps its length of one. With two sources it must also grow.
        for (bool two : {false, true}) {
            auto tables = [&] {
                return two ? std::vector<Table>{notify_trainer("z-trainer"), notify_trainer("b-trainer")}
                           : std::vector<Table>{notify_trainer()};
            };
            Core returned = heard(tables());
            Core filled = heard(tables());
            Events list{CoreEvent{held}};
            filled.on_notify("AA", "2ad2", bytes(payload), 200, list);
            const Events want = returned.on_notify("AA", "2ad2", bytes(payload), 200);
            // Whole events are compared as well as their text, so members that do not appear in
            // the text must also come out fresh.
            EXPECT_EQ(list, want) << payload << (two ? ", two sources" : "");
            EXPECT_EQ(texts(list), texts(want)) << payload;
        }
    }
}

// Sources are decoded in id order, so b-trainer comes before z-trainer. The bike table is
// broadcast only and gives no event.
TEST(OnNotify, DecodesForEverySourceOfTheDeviceInIdOrder) {
    Table b = notify_trainer("b-trainer");
    // b-trainer maps only power, doubled: 150 times 2 gives 300.
    b.fields = {map("power", part(0) * 2)};
    Core core = heard({notify_bike(), notify_trainer("z-trainer"), b});
    // Not in use, never connected: decoded all the same.
    EXPECT_EQ(texts(core.on_notify("AA", "2ad2", bytes("9600 50 0102"), 100)),
              (Texts{R"({"fields":{"power":300},"source_id":"b-trainer:AA","t":100,"type":"values"})",
                     R"({"fields":{"cadence":80,"power":150,"speeds":[1,2]},"source_id":"z-trainer:AA","t":100,)"
                     R"("type":"values"})"}));
    const Source& s = core.sources().at("z-trainer:AA");
    EXPECT_FALSE(s.stale);
    EXPECT_EQ(s.last_seen, 100u);
    // speeds appears in the event but not among the stored values, so list fields are reported and
    // not kept.
    EXPECT_EQ(s.values, (FieldValues{{"cadence", json::Value(80LL)}, {"power", json::Value(150LL)}}));
    // The -50 comes from the advertisement; a notification does not change rssi.
    EXPECT_EQ(s.rssi, -50) << "untouched";

    // Out of range: listed, and the last value goes; a field not decoded keeps its last value.
    EXPECT_EQ(texts(core.on_notify("AA", "2ad2", bytes("ffff"), 200))[1],
              R"({"fields":{},"out_of_range":["power"],"source_id":"z-trainer:AA","t":200,"type":"values"})");
    EXPECT_EQ(s.values, (FieldValues{{"cadence", json::Value(80LL)}}));
    EXPECT_EQ(s.last_values_at, 200u);

    // A device whose only sources are broadcast ones.
    Core only_bike = heard({notify_bike()});
    // When a device has no notify sources, a notification yields no events at all.
    EXPECT_TRUE(only_bike.on_notify("AA", "2ad2", bytes("9600"), 1).empty());
}

// Where notifications go is found once for a device and characteristic, and found again as they
// change and as sources come: a source heard after the first notification (of the same device or
// another), a device named in turn with another, and a copy of the core (which decodes into its
// own sources, not those of the core it was copied from).
TEST(OnNotify, SourcesHeardLaterAndOtherDevicesGetTheirNotifications) {
    // This table sits under service 1827. It only receives AA's notifications once AA advertises
    // that service.
    Table other = notify("a-other", "1827", "2ad2", {map("power", u16le(0) * 3)});
    Core core = make_core(bundle(notify_fields(), {notify_trainer("m-trainer", "2ad2"), other}));
    core.on_advertisement(advert("AA", {}, 0, std::nullopt, {"1826"}, std::nullopt));
    const auto ids = [](const Events& events) {
        Texts out;
        for (const auto& e : events) out.push_back(e.source_id().str());
        return out;
    };
    EXPECT_EQ(ids(core.on_notify("AA", "2ad2", bytes("9600 50"), 100)), (Texts{"m-trainer:AA"}));
    // BB has not been heard yet, so it has no sources and the notification yields nothing.
    EXPECT_TRUE(core.on_notify("BB", "2ad2", bytes("9600 50"), 110).empty());
    // Hearing BB after a notification was already routed must still give BB its events.
    core.on_advertisement(advert("BB", {}, 120, std::nullopt, {"1826"}, std::nullopt));
    EXPECT_EQ(ids(core.on_notify("BB", "2ad2", bytes("9600 50"), 130)), (Texts{"m-trainer:BB"}));
    EXPECT_EQ(ids(core.on_notify("AA", "2ad2", bytes("9600 50"), 140)), (Texts{"m-trainer:AA"}));
    // AA now also speaks for the other table, whose source comes first by its id.
    core.on_advertisement(advert("AA", {}, 150, std::nullopt, {"1826", "1827"}, std::nullopt));
    // a-other sorts before m-trainer, so its event comes first.
    EXPECT_EQ(ids(core.on_notify("AA", "2ad2", bytes("9600 50"), 160)), (Texts{"a-other:AA", "m-trainer:AA"}));
    EXPECT_EQ(ids(core.on_notify("BB", "2AD2", bytes("9600 50"), 170)), (Texts{"m-trainer:BB"}));

    // The copy decodes into its own sources. The original keeps last_seen 160 and power 150.
    Core copy = core;
    Events events;
    copy.on_notify("AA", "2ad2", bytes("0100 50"), 180, events);
    EXPECT_EQ(ids(events), (Texts{"a-other:AA", "m-trainer:AA"}));
    EXPECT_EQ(copy.sources().at("m-trainer:AA").last_seen, 180u);
    EXPECT_EQ(core.sources().at("m-trainer:AA").last_seen, 160u);
    EXPECT_EQ(core.sources().at("m-trainer:AA").values.find("power")->second, json::Value(150LL));
    Core moved = std::move(copy);
    moved.on_notify("AA", "2ad2", bytes("0200 50"), 190, events);
    // The moved core still decodes: 0200 gives u16le 2, times 3, which is 6.
    EXPECT_EQ(moved.sources().at("a-other:AA").values.find("power")->second, json::Value(6LL));
}

TEST(OnNotify, LengthAndConditionGates) {
    Table t = notify_trainer();
    // Payloads shorter than 3 bytes are dropped before the condition runs. The condition only_when
    // requires byte 2, the cadence, to be nonzero.
    t.notify->min_length = 3;
    t.only_when = X(u8(2) != 0);
    struct Case {
        const char* what;
        const char* payload;
        bool connected;
        bool decoded;
    };
    // A payload cut off by min_length leaves the link unconnected. A payload that passes the
    // length gate but fails the condition still marks the link connected, yet decodes nothing.
    const Case cases[] = {
        {"one byte short", "9600", false, false},
        {"exactly the least length", "9600 50", true, true},
        {"condition false", "9600 00", true, false},
        {"condition without a value", "9600", false, false},
    };
    for (const auto& c : cases) {
        Core core = heard({t});
        EXPECT_EQ(core.on_notify("AA", "2ad2", bytes(c.payload), 100).size(), c.decoded ? 1u : 0u) << c.what;
        const Source& s = core.sources().at("trainer:AA");
        EXPECT_EQ(s.link->connected, c.connected) << c.what;
        // The source stays stale and last_seen stays 0 until a decode happens, so a notify source
        // heard only by advertisement starts out stale.
        EXPECT_EQ(s.stale, !c.decoded) << c.what;
        EXPECT_EQ(s.last_seen, c.decoded ? 100u : 0u) << c.what;
    }
    // The condition cannot be worked out (read past the end) once the length gate passes.
    t.notify->min_length = 0;
    // Byte 5 lies past the end of a 3-byte payload, so the condition has no value. That counts as
    // failing, but the link has already been marked connected.
    t.only_when = X(u8(5));
    Core core = heard({t});
    EXPECT_TRUE(core.on_notify("AA", "2ad2", bytes("9600 50"), 100).empty());
    EXPECT_TRUE(core.sources().at("trainer:AA").link->connected);
    // NaN passes.
    t.only_when = X(num(std::nan("")));
    Core nan_core = heard({t});
    EXPECT_EQ(nan_core.on_notify("AA", "2ad2", bytes("9600 50"), 100).size(), 1u);
}

TEST(OnNotify, NothingDecodedStillReports) {
    Table t = notify_trainer();
    // The layout starts at byte 10, past any payload used here, so no part decodes. The
    // notification still yields an empty values event and refreshes last_seen, last_values_at and
    // staleness.
    t.layout->start = 10;
    Core core = heard({t});
    EXPECT_EQ(texts(core.on_notify("AA", "2ad2", bytes("9600"), 300)),
              (Texts{R"({"fields":{},"source_id":"trainer:AA","t":300,"type":"values"})"}));
    const Source& s = core.sources().at("trainer:AA");
    EXPECT_EQ(s.last_seen, 300u);
    EXPECT_EQ(s.last_values_at, 300u);
    EXPECT_FALSE(s.stale);
}

TEST(UseSource, UnknownIdsFailAndChangeNothing) {
    Core core = make_core(bundle(notify_fields(), {notify_bike()}));
    // The call fails with a message naming the id and leaves used() empty.
    const auto r = core.use_source("bike:AA", 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no source 'bike:AA' has been heard");
    EXPECT_TRUE(core.used().empty());
    // Heard later, it is not put in use by itself.
    EXPECT_EQ(core.on_advertisement(advert("AA", bytes("5900 0100"), 0)).size(), 2u);
    EXPECT_FALSE(core.sources().at("bike:AA").in_use);
}

TEST(UseSource, BroadcastSourceReplaysItsLastValues) {
    Core core = heard({notify_bike()});
    auto first = core.use_source("bike:AA", 4000);
    ASSERT_TRUE(first);
    // Choosing a fresh broadcast source yields source_in_use and then a replay of its last values.
    // The replay is marked repeat, stamped with the time of the call (4000) and carries the
    // advertisement's rssi.
    EXPECT_EQ(texts(*first),
              (Texts{R"({"source_id":"bike:AA","type":"source_in_use"})",
                     R"({"fields":{"power":1},"repeat":true,"rssi":-50,"source_id":"bike:AA","t":4000,"type":"values"})"}));
    EXPECT_EQ(core.sources().at("bike:AA").last_values_at, 4000u);
    // Choosing the same source again yields no events and does not add a second entry to used().
    auto again = core.use_source("bike:AA", 5000);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(core.used(), Texts{"bike:AA"});
}

TEST(UseSource, StaleSourcesAreNotReplayed) {
    Core core = heard({notify_bike()});
    // By 10000 the bike has gone stale. A stale source is put in use without a replay.
    core.tick(10000);
    auto r = core.use_source("bike:AA", 10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(texts(*r), Texts{R"({"source_id":"bike:AA","type":"source_in_use"})"});
}

TEST(UseSource, NotifySourceAsksToConnectUnlessConnected) {
    Core core = heard({notify_trainer()});
    auto r = core.use_source("trainer:AA", 10);
    ASSERT_TRUE(r);
    // An unconnected notify source asks to connect and subscribe to its table's service and
    // characteristic. The time of the request is stored on its link.
    EXPECT_EQ(texts(*r), (Texts{R"({"source_id":"trainer:AA","type":"source_in_use"})",
                                R"({"device_id":"AA","source_id":"trainer:AA","subscribe":[{"characteristic":"2ad2",)"
                                R"("service":"1826"}],"type":"connect"})"}));
    EXPECT_EQ(core.sources().at("trainer:AA").link->connect_requested_at, 10u);

    // Connected by a notification before it was chosen: no connection request, but its values replay.
    Core other = heard({notify_trainer()});
    // The notification at 20 marks the link connected and stores power 150 and cadence 80. The
    // speeds list is not stored, so the replay at 30 leaves it out, and no connect event is sent.
    other.on_notify("AA", "2ad2", bytes("9600 50 07"), 20);
    auto chosen = other.use_source("trainer:AA", 30);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(texts(*chosen),
              (Texts{R"({"source_id":"trainer:AA","type":"source_in_use"})",
                     R"({"fields":{"cadence":80,"power":150},"repeat":true,"rssi":-50,"source_id":"trainer:AA","t":30,)"
                     R"("type":"values"})"}));
}

TEST(OnConnected, StartsThePollScheduleOnce) {
    Table t = notify_trainer();
    // This polls two frames with with_response false, every 1000 ms, on 2ad3.
    t.poll = Write{"1826", "2ad3", {bytes("01"), bytes("02")}, false, 1000};
    Core core = heard({t, notify_bike()});
    ASSERT_TRUE(core.use_source("trainer:AA", 0));
    // aa does not match AA, and BB has no source. The trainer therefore stays unconnected, and
    // tick(100) polls nothing.
    core.on_connected("aa", 50);
    EXPECT_FALSE(core.sources().at("trainer:AA").link->connected) << "device ids are compared exactly";
    core.on_connected("BB", 50);
    EXPECT_EQ(core.tick(100).size(), 0u);

    core.on_connected("AA", 500);
    const NotifyLink& link = *core.sources().at("trainer:AA").link;
    EXPECT_TRUE(link.connected);
    // The first poll is due at the moment of connection. After it, poll_index moves to the next
    // frame and next_poll_at moves 1000 ms on.
    EXPECT_EQ(link.next_poll_at, 500u);
    EXPECT_TRUE(core.tick(499).empty());
    EXPECT_EQ(core.tick(500).size(), 1u);
    EXPECT_EQ(link.poll_index, 1u);
    // A second notice does not restart the schedule.
    core.on_connected("AA", 600);
    EXPECT_EQ(link.poll_index, 1u);
    EXPECT_EQ(link.next_poll_at, 1500u);
}

}  // namespace
}  // namespace movra::core
