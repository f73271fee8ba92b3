// The time step: staleness with instantaneous fields at zero, polling, lost sources and repeats.

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;
using Texts = std::vector<std::string>;

// Fields given without a sample kind are the ones zeroed when a source goes stale. The cumulative,
// state and event fields keep their last values.
std::vector<FieldDef> tick_fields() {
    return {
        field("power", FieldType::Int, 0, 0, 2000),
        field("cadence", FieldType::Decimal, 0, 0, 200),
        field("speed", FieldType::Decimal, 2, 0, 100),
        field("distance", FieldType::Int, 0, 0, 1e9, SampleKind::Cumulative),
        field("gear", FieldType::Int, 0, 0, 30, SampleKind::State),
        field("laps", FieldType::Int, 0, 0, 1e9, SampleKind::Event),
        field("speeds", FieldType::List, 0, 0, 100),
    };
}

// Every kind of field, from fixed bytes of the advertisement after the company id.
Table tick_bike() {
    // The advertisement bytes after the company id, 28 50 07 03 02 0102, trace to speed 40/4 = 10,
    // power 40, cadence 80, distance 7, gear 3, laps 2 and speeds [1,2]. Power is mapped twice
    // from the same byte.
    Table t = broadcast("bike", company(0x59),
                        {map("speed", u8(0) / 4), map("power", u8(0)), map("cadence", u8(1)), map("distance", u8(2)),
                         map("gear", u8(3)), map("laps", u8(4)), map("power", u8(0)), map("speeds", part(0))});
    t.layout = layout(5, {lpart("speeds", PartType::U8, std::nullopt, true)});
    // Last seen at 1000, the bike goes stale at 4000.
    t.stale_after_ms = 3000;
    return t;
}

// plain is matched by a name starting with P and holds only a cumulative field, so staleness has
// nothing to zero.
Table plain() { return broadcast("plain", prefix("P"), {map("distance", u8(0))}); }

Table tick_trainer() {
    Table t = notify("trainer", "1826", "2ad2", {map("power", u16le(0))});
    // The service is given in full form and the characteristic in upper case, yet the write events
    // show 1826 and 2ad3. Three frames are written with a response, one per 1000 ms.
    t.poll = Write{"00001826-0000-1000-8000-00805f9b34fb", "2AD3", {bytes("0a"), bytes("0b"), bytes("0c")}, true, 1000};
    return t;
}

const AdvertInput bike_ad = advert("AA", bytes("5900 28 50 07 03 02 0102"), 1000, "", {}, -40);

TEST(Tick, StaleZeroesInstantaneousFieldsOnce) {
    Core core = make_core(bundle(tick_fields(), {tick_bike()}));
    core.on_advertisement(bike_ad);
    EXPECT_TRUE(core.tick(3999).empty()) << "one millisecond short";
    // Tick times earlier than the last sighting count as zero time unseen, so the source does not
    // go stale.
    EXPECT_TRUE(core.tick(500).empty()) << "a time before the last sighting counts as unseen for 0 ms";
    // The stale values event zeroes only power, cadence and speed, carries stale true, and comes
    // before source_stale.
    EXPECT_EQ(texts(core.tick(4000)),
              (Texts{R"({"fields":{"cadence":0,"power":0,"speed":0.0},"source_id":"bike:AA","stale":true,"t":4000,)"
                     R"("type":"values"})",
                     R"({"source_id":"bike:AA","type":"source_stale"})"}));
    const Source& s = core.sources().at("bike:AA");
    // Distance, gear and laps keep their decoded values. The speeds list was never stored.
    EXPECT_EQ(s.values, (FieldValues{{"cadence", json::Value(0LL)},
                                     {"distance", json::Value(7LL)},
                                     {"gear", json::Value(3LL)},
                                     {"laps", json::Value(2LL)},
                                     {"power", json::Value(0LL)},
                                     {"speed", json::Value(0.0)}}));
    EXPECT_EQ(s.last_values_at, 4000u);
    EXPECT_TRUE(core.tick(9000).empty()) << "staleness is reported once";

    // Heard again, it can go stale again.
    core.on_advertisement(advert("AA", bytes("5900 28"), 10000));
    EXPECT_EQ(core.tick(13000).size(), 2u);
}

TEST(Tick, WithoutInstantaneousFieldsTheStaleValuesAreEmpty) {
    Core core = make_core(bundle(tick_fields(), {plain()}));
    core.on_advertisement(advert("AA", bytes("01"), 0, "P"));
    EXPECT_EQ(texts(core.tick(5000)), (Texts{R"({"fields":{},"source_id":"plain:AA","stale":true,"t":5000,"type":"values"})",
                                             R"({"source_id":"plain:AA","type":"source_stale"})"}));
}

// A notify source heard only by advertisement never goes stale by time. Once a notification
// arrives at 60000, it is stale by 65000.
TEST(Tick, NotifySourcesGoStaleOnlyAfterANotification) {
    Core core = make_core(bundle(tick_fields(), {tick_trainer()}));
    core.on_advertisement(advert("AA", {}, 0, "", {"1826"}));
    EXPECT_TRUE(core.tick(60000).empty());
    core.on_notify("AA", "2ad2", bytes("9600"), 60000);
    EXPECT_EQ(texts(core.tick(65000))[0],
              R"({"fields":{"power":0},"source_id":"trainer:AA","stale":true,"t":65000,"type":"values"})");
}

TEST(Tick, StaleFloor) {
    struct Case {
        std::uint64_t floor;
        std::uint64_t stale_at;
    };
    // The stale delay is the larger of the floor and the table's 3000 ms: a floor of 10000 gives
    // 10000, while floors of 1000 and 0 give 3000.
    for (const Case c : {Case{10000, 10000}, Case{1000, 3000}, Case{0, 3000}}) {
        CoreOptions o;
        o.stale_floor_ms = c.floor;
        Core core = make_core(bundle(tick_fields(), {tick_bike()}), o);
        core.on_advertisement(advert("AA", bytes("5900"), 0));
        EXPECT_TRUE(core.tick(c.stale_at - 1).empty()) << c.floor;
        EXPECT_EQ(core.tick(c.stale_at).size(), 2u) << c.floor;
    }
}

// A connected trainer in use whose table polls three frames every second.
class PollFixture : public ::testing::Test {
protected:
    Core core = make_core(bundle(tick_fields(), {tick_trainer(), tick_bike()}));
    static constexpr std::uint64_t t0 = 7000;

    // The advertisement carries both company data and service 1826, so bike:AA and trainer:AA both
    // exist. The trainer is chosen and connected at t0, making its first poll due at t0.
    void SetUp() override {
        core.on_advertisement(advert("AA", bytes("5900 28"), t0, "", {"1826"}));
        ASSERT_TRUE(core.use_source("trainer:AA", t0));
        core.on_connected("AA", t0);
    }
    // The frames written by steps from `from` to `to` every `every` ms.
    std::vector<std::string> writes(std::uint64_t from, std::uint64_t to, std::uint64_t every = 200) {
        std::vector<std::string> out;
        for (std::uint64_t now = from; now <= to; now += every)
            for (const auto& e : core.tick(now))
                if (auto* w = e.get_if<CoreEvent::Write>()) out.push_back(std::to_string(now - t0) + " " + w->write.data);
        return out;
    }
};

TEST_F(PollFixture, FramesInTurnAndLateStepsDelayLaterPolls) {
    const auto first = core.tick(t0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(text_of(first[0]), R"({"device_id":"AA","source_id":"trainer:AA","type":"write","write":)"
                                 R"({"characteristic":"2ad3","data":"0a","service":"1826","with_response":true}})");
    // Frames follow in turn one second apart and wrap back to 0a after 0c.
    EXPECT_EQ(writes(t0 + 200, t0 + 3000), (Texts{"1000 0b", "2000 0c", "3000 0a"}));
    // The polls due at 4000 and 5000 are missed. The late step at 5500 writes just the next frame
    // and sets the following poll for 1000 ms after itself, at 6500, so nothing is written between
    // 5700 and 6300.
    EXPECT_EQ(writes(t0 + 5500, t0 + 5500), (Texts{"5500 0b"})) << "one frame however late";
    EXPECT_EQ(writes(t0 + 5700, t0 + 6500), (Texts{"6500 0c"}));
}

TEST_F(PollFixture, StaleSourcesArePolledButNotLostByDefault) {
    core.on_notify("AA", "2ad2", bytes("9600"), t0);
    core.tick(t0);
    // Stale at t0 + 5000, polled all the same; never lost or repeated with the options at 0.
    std::vector<std::string> kinds;
    for (const auto& e : core.tick(t0 + 5000)) kinds.push_back(std::string(e.type()) + " " + e.source_id().str());
    // At one step both the bike (unseen since t0) and the trainer (last notified at t0) go stale.
    // The trainer is still polled, and its write comes last.
    EXPECT_EQ(kinds, (Texts{"values bike:AA", "source_stale bike:AA", "values trainer:AA", "source_stale trainer:AA",
                            "write trainer:AA"}));
    // Ticks every 1000 ms from 6000 to 600000 inclusive make 595 steps, each writing one frame, so
    // polling never stops.
    EXPECT_EQ(writes(t0 + 6000, t0 + 600000, 1000).size(), 595u);
}

TEST(Tick, OnlyConnectedInUseSourcesOfPollingTablesArePolled) {
    Table no_poll = tick_trainer();
    no_poll.poll.reset();
    struct Case {
        const char* what;
        Table table;
        bool choose;
        bool connect;
    };
    const Case cases[] = {
        {"not connected", tick_trainer(), true, false},
        {"not in use", tick_trainer(), false, true},
        {"no poll group", no_poll, true, true},
    };
    for (const auto& c : cases) {
        Core core = make_core(bundle(tick_fields(), {c.table}));
        core.on_advertisement(advert("AA", {}, 0, "", {"1826"}));
        if (c.choose) {
            ASSERT_TRUE(core.use_source("trainer:AA", 0));
        }
        if (c.connect) core.on_connected("AA", 0);
        // None of these sources has had a notification, so no stale events come either, and every
        // tick is empty.
        for (std::uint64_t now = 0; now <= 3000; now += 200) EXPECT_TRUE(core.tick(now).empty()) << c.what;
    }
}

TEST(Tick, LostSourcesWhenTheOptionIsSet) {
    CoreOptions o;
    o.lost_ms = 6000;
    Core core = make_core(bundle(tick_fields(), {tick_trainer()}), o);
    core.on_advertisement(advert("AA", {}, 0, "", {"1826"}));
    ASSERT_TRUE(core.use_source("trainer:AA", 0));
    core.on_connected("AA", 0);
    core.on_notify("AA", "2ad2", bytes("9600"), 1000);
    // After the notification at 1000 and the poll at 1000, the step at 7000 is 6000 ms later. It
    // finds the trainer stale, still polls it, and then reports it lost.
    core.tick(1000);  // polls frame 1
    std::vector<std::string> kinds;
    for (const auto& e : core.tick(7000)) kinds.push_back(std::string(e.type()));
    EXPECT_EQ(kinds, (Texts{"values", "source_stale", "write", "source_lost"}));
    // A lost source leaves use, so later steps neither poll it nor report it again.
    EXPECT_FALSE(core.sources().at("trainer:AA").in_use);
    EXPECT_TRUE(core.tick(20000).empty()) << "out of use and stale: nothing more";

    // With lost_ms 1, a stale source in use is lost at the first step that finds it unseen.
    CoreOptions quick;
    quick.lost_ms = 1;
    Core other = make_core(bundle(tick_fields(), {plain()}), quick);
    other.on_advertisement(advert("AA", bytes("01"), 0, "P"));
    ASSERT_TRUE(other.use_source("plain:AA", 0));
    // Used at 0 and unseen at 5000, plain goes stale and is lost in the same step, with
    // source_lost last.
    EXPECT_EQ(other.tick(5000).back().type(), "source_lost");
}

TEST(Tick, RepeatsWhenTheOptionIsSet) {
    CoreOptions o;
    o.repeat_ms = 1000;
    Core core = make_core(bundle(tick_fields(), {plain(), tick_bike()}), o);
    core.on_advertisement(advert("AA", bytes("5900 28"), 0, "", {}, -40));
    // plain:BB decodes nothing from an empty advertisement, so it has no values to repeat.
    core.on_advertisement(advert("BB", {}, 0, "P"));  // plain:BB has no values
    ASSERT_TRUE(core.use_source("bike:AA", 500));
    ASSERT_TRUE(core.use_source("plain:BB", 500));
    // Choosing at 500 replayed the values, so the next repeat is due at 1500, not 1000.
    EXPECT_TRUE(core.tick(1499).empty()) << "the replay at 500 restarted the repeat time";
    // The repeat is stamped with the step's time, 1700. Only power and speed appear, because 5900
    // 28 has nothing past byte 0.
    EXPECT_EQ(texts(core.tick(1700)),
              (Texts{R"({"fields":{"power":40,"speed":10.0},"repeat":true,"rssi":-40,"source_id":"bike:AA","t":1700,)"
                     R"("type":"values"})"}));
    // The next repeat is due 1000 ms after the one at 1700, so 2600 is empty and 2700 gives one
    // event.
    EXPECT_TRUE(core.tick(2600).empty());
    EXPECT_EQ(core.tick(2700).size(), 1u);
}

}  // namespace
}  // namespace movra::core
