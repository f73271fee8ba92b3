// A connected device driven in the owners' order: synthetic advertisement, choices, connection
// notice, then notifications and time steps, with the whole event list compared.

#include <gtest/gtest.h>

#include "core/drive.hpp"
#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;
using Texts = std::vector<std::string>;

// Drives one connected device through start, polling, decoding, range checks and staleness, and
// checks every event in the order it is emitted.
TEST(DriveConnected, AConnectedTrainerFromStartToStale) {
    // Power and distance carry ids 1 and 2. The stale event later sets only power to 0, while the
    // final values still hold distance 10001.
    FieldDef power = field("power", FieldType::Int, 0, 0, 2000, SampleKind::Instantaneous, 1);
    FieldDef distance = field("distance", FieldType::Int, 0, 0, 1e9, SampleKind::Cumulative, 2);
    Table t = notify("trainer", "1826", "2ad2", {map("power", part(1)), map("distance", part(2))});
    t.name = "Trainer";
    t.match = {service("00001826-0000-1000-8000-00805f9b34fb")};
    // Byte 0 holds the flags: power is present when bit 0 is set and distance when bit 1 is set.
    // So "03 9600 102700" gives power 0x0096 = 150 and distance 0x002710 = 10000, and "02 112700"
    // gives only distance 0x002711 = 10001.
    t.layout = layout(0, {lpart("flags", PartType::U8), lpart("power", PartType::I16le, u8(0) & 1),
                          lpart("distance", PartType::U24le, u8(0) & 2)});
    // The start write goes out in the connect event with a response. The poll write goes without
    // one every 1000 ms from the connection time: at 100, 1100, 2100 and so on.
    t.start = Write{"1826", "2ad3", {bytes("00")}, true, 0};
    t.poll = Write{"1826", "2ad3", {bytes("07")}, false, 1000};
    // Counted from the last notification at 1200, the source goes stale at 3200. The out-of-range
    // frame still counts as a notification.
    t.stale_after_ms = 2000;
    // A broadcast table that the synthetic advertisement does not reach (it has no company data).
    Table b = broadcast("bike", company(0x59), {map("power", u8(0))});
    Core core = make_core(bundle({power, distance}, {b, t}));

    // The device's name is trimmed into "Trainer · Kickr", and the source id is the table id and
    // the device id joined by a colon. The 100 is the connection time that the first poll is timed
    // from.
    const Events started = drive_connected(core, ConnectedDevice{"live", {"180a", "1826"}, " Kickr ", 100});
    EXPECT_EQ(texts(started),
              (Texts{R"({"connectable":true,"fields":[{"decimals":0,"id":1,"key":"power","kind":"instantaneous",)"
                     R"("max":2000.0,"min":0.0,"name":"power","tier":"experimental","type":"int","unit":"u"},)"
                     R"({"decimals":0,"id":2,"key":"distance","kind":"cumulative","max":1000000000.0,"min":0.0,)"
                     R"("name":"distance","tier":"experimental","type":"int","unit":"u"}],"name":"Trainer · Kickr",)"
                     R"("source_id":"trainer:live","table":"trainer","table_version":1,"type":"source_appeared"})",
                     R"({"source_id":"trainer:live","type":"source_in_use"})",
                     R"({"device_id":"live","source_id":"trainer:live","start":[{"characteristic":"2ad3","data":"00",)"
                     R"("service":"1826","with_response":true}],"subscribe":[{"characteristic":"2ad2","service":"1826"}],)"
                     R"("type":"connect"})"}));
    // The driven source is the one chosen.
    EXPECT_EQ(core.used(), Texts{"trainer:live"});

    Events all;
    // Gathers the events of every later call into one list, so the whole sequence is compared at
    // once.
    const auto take = [&all](Events events) {
        for (auto& e : events) all.push_back(std::move(e));
    };
    take(core.tick(100));                                            // first poll at the connection time
    // "2AD2" here and the full 128-bit form on the next call both reach the subscribed "2ad2", as
    // the values events show.
    take(core.on_notify("live", "2AD2", bytes("03 9600 102700"), 250));  // power and distance
    take(core.tick(300));
    take(core.on_notify("live", "00002ad2-0000-1000-8000-00805f9b34fb", bytes("02 112700"), 900));  // distance only
    take(core.tick(1100));  // second poll
    take(core.on_notify("live", "2ad2", bytes("01 ffff"), 1200));  // power of -1: out of range
    take(core.tick(2000));  // nothing due: the next poll is at 2100, staleness at 3200
    take(core.tick(3200));  // stale: power to zero, distance kept; polled all the same
    take(core.on_advertisement(advert("live", {}, 3300, " Kickr ", {"180a", "1826"})));  // connected: nothing

    // At the stale tick, the zeroed values come first, then source_stale, then the poll that was
    // due.
    EXPECT_EQ(texts(all),
              (Texts{
                  R"({"device_id":"live","source_id":"trainer:live","type":"write","write":{"characteristic":"2ad3",)"
                  R"("data":"07","service":"1826","with_response":false}})",
                  R"({"fields":{"distance":10000,"power":150},"source_id":"trainer:live","t":250,"type":"values"})",
                  R"({"fields":{"distance":10001},"source_id":"trainer:live","t":900,"type":"values"})",
                  R"({"device_id":"live","source_id":"trainer:live","type":"write","write":{"characteristic":"2ad3",)"
                  R"("data":"07","service":"1826","with_response":false}})",
                  R"({"fields":{},"out_of_range":["power"],"source_id":"trainer:live","t":1200,"type":"values"})",
                  R"({"fields":{"power":0},"source_id":"trainer:live","stale":true,"t":3200,"type":"values"})",
                  R"({"source_id":"trainer:live","type":"source_stale"})",
                  R"({"device_id":"live","source_id":"trainer:live","type":"write","write":{"characteristic":"2ad3",)"
                  R"("data":"07","service":"1826","with_response":false}})",
              }));
    // Staleness zeroed the instantaneous power but kept the last cumulative distance.
    EXPECT_EQ(core.sources().at("trainer:live").values,
              (FieldValues{{"distance", json::Value(10001LL)}, {"power", json::Value(0LL)}}));
}

// With only a broadcast table matched by name prefix, no source is chosen and no connect event is
// made.
TEST(DriveConnected, NoConnectableSourceStillConnects) {
    Core core = make_core(bundle({field("power")}, {broadcast("bike", prefix("Kickr"), {map("power", u8(0))})}));
    // The broadcast table reads the synthetic advertisement by name, over no data.
    const Events events = drive_connected(core, ConnectedDevice{"capture", {}, "Kickr", 0});
    // u8(0) reads nothing from the empty data, so the values event has no fields.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(text_of(events[1]), R"({"fields":{},"source_id":"bike:capture","t":0,"type":"values"})");
    EXPECT_TRUE(core.used().empty());
}

}  // namespace
}  // namespace movra::core
