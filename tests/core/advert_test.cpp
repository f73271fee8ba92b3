// Advertisements: which tables read one, the sources they make, and the events in their order.

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/write.hpp"
#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Event texts with a source's field definitions shortened to their keys.
std::vector<std::string> brief(const Events& events) {
    // The appearance's full field definitions are replaced by an array of their keys, keeping the
    // rest of the event text as it is.
    std::vector<std::string> out;
    for (const auto& e : events) {
        json::Value v = e.to_value();
        if (auto* a = e.get_if<CoreEvent::SourceAppeared>()) {
            json::Array keys;
            for (const auto& f : a->fields) keys.push_back(f.key);
            v.as_object().set("fields", std::move(keys));
        }
        out.push_back(json::to_text(v));
    }
    return out;
}

using Texts = std::vector<std::string>;

// power is an Int limited to 0 through 2000 and speeds is a list limited to 0 through 100; values
// outside these ranges are reported as out of range.
std::vector<FieldDef> fields() {
    return {field("power", FieldType::Int, 0, 0, 2000), field("speeds", FieldType::List, 0, 0, 100)};
}

Table bike() {
    // Company 0x59 with at least 2 payload bytes; power is the first two payload bytes read
    // little-endian.
    Table t = broadcast("bike", company(0x59, 2), {map("power", u16le(0))});
    t.name = "Bike";
    return t;
}

Table trainer(std::string id = "trainer", std::string svc = "1826") {
    // A notify table on service svc that reads power from bytes 2 and 3 of characteristic 2ad2.
    Table t = notify(std::move(id), svc, "2ad2", {map("power", u16le(2))});
    t.name = "Acme Trainer";
    return t;
}

TEST(OnAdvertisement, BroadcastSourceValuesAndSignalStrength) {
    Table t = bike();
    // After the 2-byte power, each remaining byte is read as one speed and gathered into a list.
    t.layout = layout(2, {lpart("speed", PartType::U8, std::nullopt, true)});
    t.fields.push_back(map("speeds", part(0)));
    Core core = make_core(bundle(fields(), {t}));

    // "5900 9600 0102" is company 0x0059, then payload 96 00 (power 0x0096 = 150) and speed bytes
    // 01 and 02.
    EXPECT_EQ(brief(core.on_advertisement(advert("AA", bytes("5900 9600 0102"), 10, "Bike", {}, -60))),
              (Texts{R"({"fields":["power","speeds"],"name":"Bike","source_id":"bike:AA","table":"bike",)"
                     R"("table_version":1,"type":"source_appeared"})",
                     R"({"fields":{"power":150,"speeds":[1,2]},"rssi":-60,"source_id":"bike:AA","t":10,"type":"values"})"}));
    const Source& s = core.sources().at("bike:AA");
    EXPECT_EQ(s.values, (FieldValues{{"power", json::Value(150LL)}})) << "list values are reported, never kept";
    EXPECT_FALSE(s.stale);
    EXPECT_FALSE(s.link);

    // Without a signal strength: the event has none and the source keeps the last one.
    // Out of range: the stored value goes.
    EXPECT_EQ(brief(core.on_advertisement(advert("AA", bytes("5900 ffff"), 20))),
              (Texts{R"({"fields":{},"out_of_range":["power"],"source_id":"bike:AA","t":20,"type":"values"})"}));
    EXPECT_EQ(s.rssi, -60);
    EXPECT_TRUE(s.values.empty());
    EXPECT_EQ(s.last_values_at, 20u);
    EXPECT_EQ(s.last_seen, 20u);
}

TEST(OnAdvertisement, TheFormThatFillsAListGivesTheSameEventsWhateverTheListHeld) {
    // The list's earlier events, a values event's map and id text included, must leave nothing
    // behind in the new ones.
    struct Case {
        const char* what;
        const char* before_device;  // whose advertisement filled the list first, or none
        const char* before;
        const char* device;
        const char* mfr;
    };
    const Case cases[] = {
        {"an empty list", nullptr, "", "AA", "5900 9600 0102"},
        {"a longer id before", "c4:7c:8d:6a:11:02:ff", "5900 9600 0102", "AA", "5900 9700"},
        {"a shorter id before", "AA", "5900 9600", "c4:7c:8d:6a:11:02:ff", "5900 9700 0304"},
        {"a list field before, none now", "AA", "5900 9600 0102", "AA", "5900 9800"},
        {"out of range now", "AA", "5900 9600 0102", "AA", "5900 ffff"},
        {"nothing decoded now", "AA", "5900 9600", "AA", "5900 96"},
        {"an instance now", "AA", "5900 9600", "BB", "5a00 0501"},
        {"no values event now", "AA", "5900 9600", "AA", "5b00 9600"},
        {"a notify source appears now", "AA", "5900 9600", "CC", ""},
    };
    Table t = bike();
    t.layout = layout(2, {lpart("speed", PartType::U8, std::nullopt, true)});
    t.fields.push_back(map("speeds", part(0)));
    // A second broadcast table whose first payload byte is the instance, so "5a00 0501" gives
    // source units:5 with power 1.
    Table units = broadcast("units", company(0x5a, 2), {map("power", u8(1))});
    units.instance = Instance{"unit", X(u8(0)).e};
    for (const auto& c : cases) {
        // One core returns fresh lists, the other refills a caller's list; both must give the same
        // events and keep the same values.
        Core returned = make_core(bundle(fields(), {t, units, trainer()}));
        Core filled = make_core(bundle(fields(), {t, units, trainer()}));
        Events list;
        if (c.before_device) {
            returned.on_advertisement(advert(c.before_device, bytes(c.before), 100, "Bike", {}, -50));
            list = filled.on_advertisement(advert(c.before_device, bytes(c.before), 100, "Bike", {}, -50));
            // An extra event left in the list, which the next call must not carry over.
            list.push_back(CoreEvent{CoreEvent::SourceStale{"bike:AA"}});
        }
        // No name and service 1826, so the trainer table can read this advertisement too.
        const AdvertInput now = advert(c.device, bytes(c.mfr), 200, std::nullopt, {"1826"});
        filled.on_advertisement(now, list);
        EXPECT_EQ(texts(list), texts(returned.on_advertisement(now))) << c.what;
        for (const auto& [id, source] : returned.sources())
            EXPECT_EQ(filled.sources().at(id).values, source.values) << c.what << ": " << id;
    }
}

TEST(OnAdvertisement, CompanyLengthAndConditionTests) {
    struct Case {
        const char* what;
        MatchRule rule;
        const char* mfr;
        bool reads;
    };
    MatchRule with_when = company(0x59);
    with_when.when = X(u8(3) == 1);
    MatchRule nan_when = company(0x59);
    nan_when.when = X(num(std::nan("")));
    // Without a company the payload is the whole data, so "5900 0102" is 4 bytes and meets the
    // minimum.
    MatchRule named = prefix("B");
    named.min_length = 4;
    const Case cases[] = {
        {"company and 4 payload bytes", company(0x59, 4), "5900 01020304", true},
        {"company and 3 payload bytes", company(0x59, 4), "5900 010203", false},
        {"another company", company(0x59), "5a00 01", false},
        {"one byte of data", company(0x59), "59", false},
        {"no data", company(0x59), "", false},
        {"without a company, the length counts the company bytes", named, "5900 0102", true},
        {"without a company, too short", named, "5900 01", false},
        {"a condition reading past the end", with_when, "5900 010203", false},
        {"a condition that holds", with_when, "5900 01020301", true},
        {"a NaN condition", nan_when, "5900", true},
    };
    for (const auto& c : cases) {
        Table t = bike();
        t.match = {c.rule};
        // A constant field, so every read yields a value: 2 events (appearance and values) mean
        // read, 0 mean not.
        t.fields = {map("power", num(1))};
        Core core = make_core(bundle(fields(), {t}));
        EXPECT_EQ(core.on_advertisement(advert("AA", bytes(c.mfr), 0, "Bike")).size(), c.reads ? 2u : 0u) << c.what;
    }
}

// Both broadcast tables read the same advertisements; only the first table that matches decodes.
TEST(OnAdvertisement, TheFirstMatchingBroadcastTableDecides) {
    Table first = bike();
    // Reads only when the first payload byte is 1: "5900 0200" fails and "5900 0100" passes.
    first.only_when = X(u8(0) == 1);
    Table second = bike();
    second.id = "second";
    Table n = trainer();
    n.match = {company(0x59)};
    Core core = make_core(bundle(fields(), {first, second, n}));
    // The first table's condition fails: no broadcast table reads it, the notify step still runs.
    EXPECT_EQ(brief(core.on_advertisement(advert("AA", bytes("5900 0200"), 0))),
              (Texts{R"({"connectable":true,"fields":["power"],"name":"Acme Trainer","source_id":"trainer:AA",)"
                     R"("table":"trainer","table_version":1,"type":"source_appeared"})"}));
    const auto events = core.on_advertisement(advert("AA", bytes("5900 0100"), 1));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source_id(), "bike:AA");
    EXPECT_EQ(events[1].source_id(), "bike:AA");
}

TEST(OnAdvertisement, InstanceValuesNameTheSource) {
    struct Case {
        X value;
        const char* id;
        const char* name;
    };
    // Instance values become integers by truncating toward zero (3.9 gives 3, -2.5 gives -2, -0.5
    // gives 0), NaN becomes 0, and values too large clamp to the 64-bit maximum.
    const Case cases[] = {
        {num(3.9), "bike:3", "Bike · unit 3"},
        {num(-2.5), "bike:-2", "Bike · unit -2"},
        {num(-0.5), "bike:0", "Bike · unit 0"},
        {num(std::nan("")), "bike:0", "Bike · unit 0"},
        {num(1e300), "bike:9223372036854775807", "Bike · unit 9223372036854775807"},
    };
    for (const auto& c : cases) {
        Table t = bike();
        t.instance = Instance{"unit", c.value};
        Core core = make_core(bundle(fields(), {t}));
        const auto events = core.on_advertisement(advert("AA", bytes("5900 0100"), 0));
        ASSERT_EQ(events.size(), 2u);
        const auto& a = *events[0].get_if<CoreEvent::SourceAppeared>();
        EXPECT_EQ(a.source_id, c.id);
        EXPECT_EQ(a.name, c.name);
        EXPECT_EQ(a.instance_label, "unit");
        // substr(5) drops the "bike:" prefix, leaving the instance number's text.
        EXPECT_EQ(std::to_string(*a.instance), std::string(c.id).substr(5));
    }
    // An instance without a value reads nothing.
    Table t = bike();
    // Byte 2 lies past the 2-byte payload of "5900 0100", so the instance has no value.
    t.instance = Instance{"unit", u8(9)};
    Core core = make_core(bundle(fields(), {t}));
    EXPECT_TRUE(core.on_advertisement(advert("AA", bytes("5900 0100"), 0)).empty());
}

// A device that advertises again reaches its source without the source's id being made anew:
// whatever came between (another device, another instance, another table, a copy of the core),
// each advertisement's values go to the source its table and device or instance name.
// What a core remembers of the last advertisement is never copied: a core still moves without
// throwing (a list of cores grows by moving them, not copying).
static_assert(std::is_nothrow_move_constructible_v<Core> && std::is_nothrow_move_assignable_v<Core>);

TEST(OnAdvertisement, EachAdvertisementReachesTheSourceItNames) {
    // Needs 3 payload bytes: power from bytes 0 and 1, instance from byte 2.
    Table unit = broadcast("unit", company(0x5a, 3), {map("power", u16le(0))});
    unit.instance = Instance{"unit", u8(2)};
    Core core = make_core(bundle(fields(), {bike(), unit}));
    std::optional<Core> copy;
    const auto power_of = [](const Core& c, const char* id) {
        const auto& values = c.sources().at(id).values;
        const auto it = values.find("power");
        return it == values.end() ? json::Value() : it->second;
    };
    struct Step {
        bool in_copy;
        const char* device;
        const char* mfr;
        const char* id;
    };
    const Step steps[] = {
        {false, "AA", "5900 0100", "bike:AA"},      {false, "BB", "5900 0200", "bike:BB"},
        {false, "AA", "5900 0300", "bike:AA"},      {false, "AA", "5900 0400", "bike:AA"},
        {false, "AA", "5a00 0500 01", "unit:1"},    {false, "AA", "5a00 0600 02", "unit:2"},
        {false, "CC", "5a00 0700 02", "unit:2"},    {false, "CC", "5a00 0800 01", "unit:1"},
        {false, "CC", "5900 0900", "bike:CC"},      {false, "AA", "5900 0a00", "bike:AA"},
        // From here on a copy hears AA too: its own source takes the value, not the original's.
        {true, "AA", "5900 0b00", "bike:AA"},       {true, "AA", "5900 0c00", "bike:AA"},
        {false, "AA", "5900 0d00", "bike:AA"},      {true, "CC", "5a00 0e00 01", "unit:1"},
    };
    std::uint64_t t = 0;
    for (const auto& step : steps) {
        // The copy is taken at the first copy step, after which the core and the copy keep
        // separate sources.
        if (step.in_copy && !copy) copy.emplace(core);
        Core& heard = step.in_copy ? *copy : core;
        const auto mfr = bytes(step.mfr);
        // Power is bytes 2 and 3 read little-endian: "5900 0b00" gives 11.
        const std::uint64_t power = mfr[2] | mfr[3] << 8;
        const auto events = heard.on_advertisement(advert(step.device, mfr, ++t));
        ASSERT_FALSE(events.empty()) << step.mfr;
        const auto* values = events.back().get_if<CoreEvent::Values>();
        ASSERT_NE(values, nullptr) << step.mfr;
        EXPECT_EQ(values->source_id, step.id) << step.mfr;
        EXPECT_EQ(power_of(heard, step.id), json::Value(power)) << step.mfr;
        EXPECT_EQ(heard.sources().at(step.id).last_seen, t) << step.mfr;
    }
    // bike:AA, bike:BB, unit:1, unit:2 and bike:CC.
    EXPECT_EQ(core.sources().size(), 5u);
    EXPECT_EQ(power_of(core, "bike:AA"), json::Value(0x0dULL));
    EXPECT_EQ(power_of(core, "unit:1"), json::Value(0x08ULL));
    // The original's bike:AA ends at 0x0d, while the copy's keeps its own last value, 0x0c.
    EXPECT_EQ(power_of(*copy, "bike:AA"), json::Value(0x0cULL));
    EXPECT_EQ(power_of(*copy, "unit:1"), json::Value(0x0eULL));
}

TEST(OnAdvertisement, NamePrefixes) {
    struct Case {
        const char* prefix;
        std::optional<std::string> name;
        bool reads;
    };
    const Case cases[] = {
        {"TREAD", "  Treadmill X ", true},
        {"TREAD", "\xC2\xA0Treadmill", true},  // no-break space is white space
        // The first byte past ASCII far into the name, as the only one: still white space.
        {"TREAD", "        \xC2\xA0Tread", true},
        {"TREAD", "                \xC2\xA0Treadmill", true},
        {"Tread ", "Tread", false},
        {"\xC3\xA9LAN", "\xC3\x89lan", false},  // non-ASCII letters are not folded
        {"\xC3\xA9lan", "\xC3\xA9LAN", true},
        {"", " ", true},
        {"", std::nullopt, false},
        {"Tre", "Bike Tre", false},
    };
    for (const auto& c : cases) {
        Table t = bike();
        t.match = {prefix(c.prefix)};
        Core core = make_core(bundle(fields(), {t}));
        // No manufacturer data, so only the name prefix decides; a read gives events, a miss gives
        // none.
        EXPECT_EQ(!core.on_advertisement(advert("AA", {}, 0, c.name)).empty(), c.reads)
            << "'" << c.prefix << "' on '" << c.name.value_or("(none)") << "'";
    }
}

TEST(OnAdvertisement, NotifySourceNames) {
    struct Case {
        std::optional<std::string> device;
        const char* name;
    };
    const Case cases[] = {
        {" Trainer ", "Acme Trainer"},
        {"ACME TRAINER", "Acme Trainer · ACME TRAINER"},
        {"  Kickr\t", "Acme Trainer · Kickr"},
        {"\v\fKickr\r\n", "Acme Trainer · Kickr"},
        // No-break and em spaces are white space too.
        {"\xc2\xa0Kickr\xe2\x80\x83", "Acme Trainer · Kickr"},
        {std::nullopt, "Acme Trainer"},
        {"   ", "Acme Trainer"},
    };
    for (const auto& c : cases) {
        Core core = make_core(bundle(fields(), {trainer()}));
        // The long form of 1826 matches the table's short service.
        const auto events = core.on_advertisement(advert("AA", {}, 7, c.device, {"00001826-0000-1000-8000-00805f9b34fb"}));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].get_if<CoreEvent::SourceAppeared>()->name, c.name);
        const Source& s = core.sources().at("trainer:AA");
        ASSERT_TRUE(s.link);
        EXPECT_EQ(s.link->device_id, "AA");
        EXPECT_TRUE(s.stale) << "a notify source starts stale";
        EXPECT_EQ(s.last_seen, 7u);
    }
    // Without the service, the rule fails.
    Core core = make_core(bundle(fields(), {trainer()}));
    // No services, then only services other than 1826: neither reads the trainer table.
    EXPECT_TRUE(core.on_advertisement(advert("AA", {}, 0, "Trainer")).empty());
    EXPECT_TRUE(core.on_advertisement(advert("AA", {}, 0, "Trainer", {"2ad2", "180d"})).empty());

    // A known notify source takes each signal strength heard, keeps the last one without, and is
    // neither seen nor made fresh by advertisements.
    core.on_advertisement(advert("AA", {}, 1, "Trainer", {"1826"}, -70));
    core.on_advertisement(advert("AA", {}, 2, "Trainer", {"1826"}, -60));
    EXPECT_TRUE(core.on_advertisement(advert("AA", {}, 3, "Trainer", {"1826"})).empty());
    const Source& known = core.sources().at("trainer:AA");
    EXPECT_EQ(known.rssi, -60);
    EXPECT_EQ(known.last_seen, 1u);
    EXPECT_TRUE(known.stale);
}

TEST(SourceAppeared, NameInstanceAndFieldsInMappingOrder) {
    // Keys that would sort otherwise, and one key mapped twice: both entries stay, in mapping order.
    Table plain = bike();
    plain.fields = {map("speeds", part(0)), map("power", u16le(0)), map("speeds", part(0))};
    plain.layout = layout(2, {lpart("speed", PartType::U8, std::nullopt, true)});
    Table counted = plain;
    counted.instance = Instance{"unit", u8(0)};
    struct Case {
        const char* what;
        const Table& table;
        std::optional<std::int64_t> instance;
        const char* text;
    };
    const Case cases[] = {
        {"no instance", plain, std::nullopt,
         R"({"fields":["speeds","power","speeds"],"name":"Bike","source_id":"x:1","table":"bike","table_version":1,)"
         R"("type":"source_appeared"})"},
        {"an instance without a value keeps the table's name", counted, std::nullopt,
         R"({"fields":["speeds","power","speeds"],"instance_label":"unit","name":"Bike","source_id":"x:1",)"
         R"("table":"bike","table_version":1,"type":"source_appeared"})"},
        {"a negative instance value", counted, -4,
         R"({"fields":["speeds","power","speeds"],"instance":-4,"instance_label":"unit","name":"Bike · unit -4",)"
         R"("source_id":"x:1","table":"bike","table_version":1,"type":"source_appeared"})"},
    };
    for (const auto& c : cases) {
        const Core core = make_core(bundle(fields(), {c.table}));
        // Building an appearance event adds no source to the core.
        EXPECT_EQ(brief({core.source_appeared(c.table, "x:1", c.instance)}), Texts{c.text}) << c.what;
        EXPECT_TRUE(core.sources().empty()) << c.what;
    }
}

TEST(OnAdvertisement, BroadcastFirstThenNotifyTablesInOrder) {
    Table n2 = trainer("trainer-b");
    // The notify table trainer-a comes first in the bundle, yet broadcast events still lead; the
    // notify tables then follow in bundle order.
    Core core = make_core(bundle(fields(), {trainer("trainer-a"), bike(), n2}));
    const auto events = core.on_advertisement(advert("AA", bytes("5900 0100"), 0, "Bike", {"1826"}));
    std::vector<std::string> order;
    for (const auto& e : events) order.push_back(std::string(e.type()) + " " + e.source_id().str());
    EXPECT_EQ(order, (Texts{"source_appeared bike:AA", "values bike:AA", "source_appeared trainer-a:AA",
                            "source_appeared trainer-b:AA"}));
}

TEST(OnAdvertisement, ConnectRequestsRepeatEvery5000ms) {
    Table t = trainer();
    // A start write that a connect request carries ahead of the subscriptions.
    t.start = Write{"1826", "2ad3", {bytes("0102")}, true, 0};
    Core core = make_core(bundle(fields(), {t}));
    const auto ad = [&](std::uint64_t time) { return brief(core.on_advertisement(advert("AA", {}, time, "", {"1826"}))); };
    ad(0);
    EXPECT_EQ(ad(5000), Texts{}) << "not in use: no connection";
    const Texts connect = {
        R"({"device_id":"AA","source_id":"trainer:AA","start":[{"characteristic":"2ad3","data":"0102",)"
        R"("service":"1826","with_response":true}],"subscribe":[{"characteristic":"2ad2","service":"1826"}],)"
        R"("type":"connect"})"};
    // Choosing the source emits source_in_use and the first connect request at t 10000.
    auto chosen = core.use_source("trainer:AA", 10000);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(brief(*chosen), (Texts{R"({"source_id":"trainer:AA","type":"source_in_use"})", connect[0]}));
    // Under 5000 ms after the request at 10000, and a time earlier than that request, both give
    // nothing; 15000 is exactly 5000 later.
    EXPECT_EQ(ad(14999), Texts{});
    EXPECT_EQ(ad(9000), Texts{});
    EXPECT_EQ(ad(15000), connect);
    // Within 5000 ms of the request at 15000.
    EXPECT_EQ(ad(19999), Texts{});
    core.on_connected("AA", 20000);
    EXPECT_EQ(ad(30000), Texts{}) << "connected: no more requests";
}

TEST(OnAdvertisement, PassedOverNotifyServices) {
    Table ftms = trainer("ftms", "00001826-0000-1000-8000-00805F9B34FB");
    Table cps = trainer("cps", "2ad2");
    ftms.match = cps.match = {prefix("K")};
    struct Case {
        std::optional<std::vector<std::string>> services;
        std::size_t sources;
    };
    // With no list or an empty one, both tables make sources; listing "1826" leaves out ftms,
    // whose long service is the same UUID, while cps remains.
    const Case cases[] = {{std::nullopt, 2}, {std::vector<std::string>{}, 2}, {std::vector<std::string>{"1826"}, 1}};
    for (const auto& c : cases) {
        CoreOptions o;
        o.services = c.services;
        Core core = make_core(bundle(fields(), {ftms, cps}), o);
        core.on_advertisement(advert("AA", {}, 0, "Kickr"));
        EXPECT_EQ(core.sources().size(), c.sources);
        EXPECT_TRUE(core.sources().contains("cps:AA"));
    }
}

TEST(OnAdvertisement, SixtyFourSourcesAtMost) {
    Table b = bike();
    // The instance is payload byte 2, so each new third byte makes a new broadcast source.
    b.instance = Instance{"unit", u8(2)};
    Table known = trainer("known");
    known.match = {company(0x59)};
    Table fresh = trainer("fresh");
    fresh.match = {company(0x59)};
    // "fresh" comes first among the notify tables only for the second device.
    Core core = make_core(bundle(fields(), {b, known}));
    // This makes bike:0 and known:AA; the loop then adds bike:1 through bike:62, 64 in all.
    core.on_advertisement(advert("AA", bytes("5900 0000 00"), 0));
    ASSERT_TRUE(core.use_source("known:AA", 0));
    for (int i = 1; i < 63; ++i) core.on_advertisement(advert("AA", bytes(fmt::format("5900 0000 {:02x}", i)), 0));
    ASSERT_EQ(core.sources().size(), 64u);

    // A new broadcast source is refused without an event; the known notify source still asks to connect.
    const auto events = core.on_advertisement(advert("AA", bytes("5900 0000 ff"), 6000));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].is<CoreEvent::Connect>());
    EXPECT_EQ(core.sources().size(), 64u);

    // A notify table that needs a new source ends the call, even before a known source of a later table.
    Core second = make_core(bundle(fields(), {b, fresh, known}));
    // Three sources from one advertisement; the loop adds bike:1 through bike:61, reaching 64.
    second.on_advertisement(advert("AA", bytes("5900 0000 00"), 0));  // bike:0, fresh:AA, known:AA
    ASSERT_TRUE(second.use_source("known:AA", 0));
    for (int i = 1; i < 62; ++i) second.on_advertisement(advert("AA", bytes(fmt::format("5900 0000 {:02x}", i)), 0));
    ASSERT_EQ(second.sources().size(), 64u);
    // bike:1 is known and takes values, but fresh:BB would be a new source at the limit, so the
    // call ends there.
    const auto more = second.on_advertisement(advert("BB", bytes("5900 0000 01"), 6000));
    ASSERT_EQ(more.size(), 1u) << "only the broadcast values of a known instance";
    EXPECT_TRUE(more[0].is<CoreEvent::Values>());
    EXPECT_FALSE(second.sources().contains("fresh:BB"));
}

TEST(OnAdvertisement, AChosenSourceComesBackIntoUse) {
    CoreOptions o;
    // A 1 ms loss time, so a stale source is lost by the next tick.
    o.lost_ms = 1;
    Core core = make_core(bundle(fields(), {bike(), trainer()}), o);
    core.on_advertisement(advert("AA", bytes("5900 0100"), 0, "", {"1826"}));
    ASSERT_TRUE(core.use_source("bike:AA", 0));
    ASSERT_TRUE(core.use_source("trainer:AA", 0));
    core.on_connected("AA", 0);
    // The broadcast source goes stale and is lost; the notify source was never fresh, so is lost at once.
    const auto ticked = core.tick(5000);
    std::vector<std::string> kinds;
    for (const auto& e : ticked) kinds.push_back(std::string(e.type()) + " " + e.source_id().str());
    EXPECT_EQ(kinds, (Texts{"values bike:AA", "source_stale bike:AA", "source_lost bike:AA", "source_lost trainer:AA"}));

    // Heard again, each chosen source comes back into use marked auto; the broadcast one also gets
    // its values.
    EXPECT_EQ(brief(core.on_advertisement(advert("AA", bytes("5900 0200"), 6000, "", {"1826"}))),
              (Texts{R"({"auto":true,"source_id":"bike:AA","type":"source_in_use"})",
                     R"({"fields":{"power":2},"source_id":"bike:AA","t":6000,"type":"values"})",
                     R"({"auto":true,"source_id":"trainer:AA","type":"source_in_use"})"}));
    EXPECT_EQ(core.sources().at("trainer:AA").last_seen, 6000u);
    EXPECT_TRUE(core.sources().at("trainer:AA").in_use);
}

}  // namespace
}  // namespace movra::core
