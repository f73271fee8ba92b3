// The devices list: who is listed, the rates and gaps with their rounding, and the order.

#include "studio/state/devices.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio {
namespace {

using std::chrono::milliseconds;

const Instant NOW = Instant{} + std::chrono::hours(2);

// `adverts` heard evenly from `age` ago to `silence` ago.
DeviceSeen heard(milliseconds age, milliseconds silence, std::uint64_t adverts, std::uint64_t gap_ms = 0) {
    DeviceSeen d;
    d.first_seen = NOW - age;
    d.last_seen = NOW - silence;
    d.adverts = adverts;
    d.longest_gap_ms = gap_ms;
    for (std::uint64_t i = 0; i < adverts; ++i)
        d.recent.heard(d.first_seen + (adverts > 1 ? (d.last_seen - d.first_seen) * static_cast<std::int64_t>(i) /
                                                         static_cast<std::int64_t>(adverts - 1)
                                                   : Instant::duration::zero()));
    return d;
}

// Adverts heard from `from` ago to `to` ago, `every` apart.
struct Span {
    milliseconds from, to, every;
};

// The adverts of each span, spans oldest first.
DeviceSeen heard_every(std::vector<Span> spans) {
    DeviceSeen d;
    bool first = true;
    for (const auto& [from, to, every] : spans)
        for (milliseconds ago = from; ago >= to; ago -= every) {
            if (first) d.first_seen = NOW - ago;
            first = false;
            d.last_seen = NOW - ago;
            ++d.adverts;
            d.recent.heard(NOW - ago);
        }
    return d;
}

std::string render(const json::Value& v) { return json::to_text(v); }

TEST(DevicesList, MeasuresEachDeviceAgainstOneInstant) {
    struct Case {
        const char* what;
        DeviceSeen seen;
        const char* expected;  // the one entry, or "" when the device is left out
    };
    DeviceSeen full = heard(milliseconds(90000), milliseconds(0), 30, 1449);
    full.name = "Bike";
    full.companies.add("0059");
    full.companies.add("ffff");
    full.services.add("1826");
    full.rssi = -70;
    full.has_data = true;
    full.known = "Bike table";
    DeviceSeen future = heard(milliseconds(-5000), milliseconds(-5000), 3);
    DeviceSeen waits = heard(milliseconds(0), milliseconds(0), 1);
    waits.companies.add("ffff");
    waits.services.add("5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10");
    // "every member": 30 adverts spread evenly over the 90 s up to now, 3.1 s apart: 19 a minute.
    const std::vector<Case> cases = {
        {"heard once", heard(milliseconds(0), milliseconds(0), 1),
         R"({"adverts":1,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":0.0,"name":null,"per_min":60.0,"rssi":null,"services":[],"silent_s":0})"},
        {"every member", full,
         R"({"adverts":30,"companies":["0059","ffff"],"device_id":"A","has_data":true,"known":"Bike table","longest_gap_s":1.4,"name":"Bike","per_min":19.0,"rssi":-70,"services":["1826"],"silent_s":0})"},
        {"a company id without data is not listed", waits,
         R"({"adverts":1,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":0.0,"name":null,"per_min":60.0,"rssi":null,"services":["5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10"],"silent_s":0})"},
        {"a gap of 1450 ms rounds up", heard(milliseconds(9000), milliseconds(0), 10, 1450),
         R"({"adverts":10,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":1.5,"name":null,"per_min":60.0,"rssi":null,"services":[],"silent_s":0})"},
        // 5 adverts over 6.4 s: 4 intervals, 37.5 per minute, half rounds away from zero.
        {"half a per-minute rounds up", heard(milliseconds(6400), milliseconds(0), 5),
         R"({"adverts":5,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":0.0,"name":null,"per_min":38.0,"rssi":null,"services":[],"silent_s":0})"},
        // listed, but nothing was heard in the last minute's whole seconds
        {"silent 59.9 s", heard(milliseconds(100000), milliseconds(59900), 7),
         R"({"adverts":7,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":0.0,"name":null,"per_min":0.0,"rssi":null,"services":[],"silent_s":59})"},
        {"silent 60 s", heard(milliseconds(100000), milliseconds(60000), 7), ""},
        {"times after now count as zero", future,
         R"({"adverts":3,"companies":[],"device_id":"A","has_data":false,"known":null,"longest_gap_s":0.0,"name":null,"per_min":180.0,"rssi":null,"services":[],"silent_s":0})"},
    };
    for (const Case& c : cases) {
        const json::Value list = devices_json({{"A", c.seen}}, NOW);
        const std::string expected = std::string(c.expected).empty() ? "[]" : "[" + std::string(c.expected) + "]";
        EXPECT_EQ(render(list), expected) << c.what;
    }
}

// "per_min" is the rate of the last minute, whatever came before it; a device heard for less than
// a minute counts the intervals between its adverts, and a silence longer than one of them.
TEST(DevicesList, PerMinuteIsTheRateOfTheLastMinute) {
    using std::chrono::seconds;
    struct Case {
        const char* what;
        DeviceSeen seen;
        double per_min;
    };
    const std::vector<Case> cases = {
        {"once a second for 7 minutes", heard_every({{seconds(420), seconds(0), seconds(1)}}), 60},
        {"once a second for 7 minutes, 2 of them not listened to",
         heard_every({{seconds(420), seconds(240), seconds(1)}, {seconds(120), seconds(0), seconds(1)}}), 60},
        {"just started, once a second", heard_every({{seconds(3), seconds(0), seconds(1)}}), 60},
        {"10 a second for 5 minutes, then once a second",
         heard_every({{seconds(360), seconds(61), milliseconds(100)}, {seconds(59), seconds(0), seconds(1)}}), 60},
        {"a burst of two, then silent for 50 s", heard_every({{seconds(51), seconds(50), seconds(1)}}), 1},
        {"ten a second for 3 s", heard_every({{seconds(3), seconds(0), milliseconds(100)}}), 600},
        // one advert missed is no news; from the second, the silence counts
        {"once a second for 5 s, silent for 2 s", heard_every({{seconds(7), seconds(2), seconds(1)}}), 60},
        {"once a second for 5 s, silent for 3 s", heard_every({{seconds(8), seconds(3), seconds(1)}}), 50},
        // too close to time: their count over a second
        {"two 10 ms apart", heard_every({{milliseconds(310), milliseconds(300), milliseconds(10)}}), 120},
        // 59 s to 30 s ago in the window's whole seconds, timed from the first: 116 intervals over
        // 58.5 s, the silence less two intervals (120 in the last 60 s)
        {"four a second, silent for the last 30 s", heard_every({{seconds(200), seconds(30), milliseconds(250)}}), 119},
    };
    for (const Case& c : cases) {
        const json::Value list = devices_json({{"A", c.seen}}, NOW);
        ASSERT_EQ(list.as_array().size(), 1u) << c.what;
        EXPECT_EQ(*list.as_array()[0].as_object().find("per_min"), json::Value(c.per_min)) << c.what;
    }
}

// A device heard once a second reads 60 from its first advert on, whenever in its second the list
// is asked and its adverts a little early or late, before its first minute and after.
TEST(DevicesList, OnceASecondReadsSixtyFromTheFirstSeconds) {
    using std::chrono::seconds;
    for (const int heard_for : {0, 1, 2, 3, 4, 5, 58, 59, 60, 61, 125})
        for (const int asked_after_ms : {0, 1, 300, 700, 999, 1020, 1500}) {
            if (heard_for == 0 && asked_after_ms >= 999) continue;  // heard once and not again: unknown yet
            const milliseconds first(heard_for * 1000 + asked_after_ms);
            const DeviceSeen seen = heard_every({{first, milliseconds(asked_after_ms), seconds(1)}});
            const json::Value list = devices_json({{"A", seen}}, NOW);
            EXPECT_EQ(*list.as_array()[0].as_object().find("per_min"), json::Value(60.0))
                << heard_for << " s, asked " << asked_after_ms << " ms after the last";
        }
    // The second advert a millisecond early, the list asked 20 ms after it.
    EXPECT_EQ(*devices_json({{"A", heard_every({{milliseconds(1019), milliseconds(20), milliseconds(999)}})}}, NOW)
                   .as_array()[0]
                   .as_object()
                   .find("per_min"),
              json::Value(60.0));
}

TEST(RecentAdverts, KeepsTheLastSixtyWholeSeconds) {
    RecentAdverts recent;
    EXPECT_EQ(recent.last_minute(NOW), 0u);
    recent.heard(NOW - std::chrono::seconds(61));  // before the minute
    recent.heard(NOW - std::chrono::seconds(59));
    recent.heard(NOW);
    recent.heard(NOW - std::chrono::seconds(90));  // older than the newest by more than a minute: dropped
    EXPECT_EQ(recent.last_minute(NOW), 2u);
    EXPECT_EQ(recent.first_in_last_minute(NOW), NOW - std::chrono::seconds(59));
    EXPECT_EQ(recent.last_minute(NOW + std::chrono::seconds(59)), 1u);
    EXPECT_EQ(recent.first_in_last_minute(NOW + std::chrono::seconds(59)), NOW);
    EXPECT_EQ(recent.last_minute(NOW + std::chrono::seconds(60)), 0u);
    EXPECT_EQ(recent.first_in_last_minute(NOW + std::chrono::seconds(60)), std::nullopt);
    // A second heard again after more than a minute starts from nothing; the earliest of a second
    // is its first, in whatever order heard.
    recent.heard(NOW + std::chrono::milliseconds(120500));
    recent.heard(NOW + std::chrono::milliseconds(120100));
    EXPECT_EQ(recent.last_minute(NOW + std::chrono::seconds(120)), 2u);
    EXPECT_EQ(recent.first_in_last_minute(NOW + std::chrono::seconds(120)), NOW + std::chrono::milliseconds(120100));
}

TEST(DevicesList, KnownFirstThenNamedByLowerCaseNameThenById) {
    auto device = [](std::optional<std::string> name, std::optional<std::string> known = std::nullopt) {
        DeviceSeen d = heard(milliseconds(1000), milliseconds(0), 1);
        d.name = std::move(name);
        d.known = std::move(known);
        return d;
    };
    const std::map<std::string, DeviceSeen> devices = {
        {"01", device(std::nullopt)},      {"02", device("Rower")},
        {"03", device("bike")},            {"04", device(std::nullopt, "Trainer")},
        {"05", device("Zed", "Trainer")},  {"00", device(std::nullopt)},
        {"06", device("Émile")},           {"07", device("bike")},
        {"08", device("bik")},             {"09", device("ÉMILE")},
    };
    std::vector<std::string> order;
    const json::Value list = devices_json(devices, NOW);
    for (const json::Value& entry : list.as_array())
        order.push_back(entry.as_object().find("device_id")->as_string());
    // Known ones first (named before unnamed), then named ones by lower-cased name ("bik" before
    // "bike", "émile" after every ASCII name), ties by id, then the unnamed by id.
    EXPECT_EQ(order, (std::vector<std::string>{"05", "04", "08", "03", "07", "02", "06", "09", "00", "01"}));
}

TEST(DevicesList, NothingHeardInTheLastMinuteIsTheEmptyList) {
    EXPECT_EQ(render(devices_json({}, NOW)), "[]");
}

class DevicesRoute : public test::StudioTest {};

TEST_F(DevicesRoute, AnswersTheSessionsDevicesAtTheStudiosNow) {
    make();
    studio->act([](Session& s, Outbox&) {
        DeviceSeen d;
        d.first_seen = d.last_seen = s.now();
        d.adverts = 1;
        d.name = "Beacon";
        s.devices["AA"] = d;
        DeviceSeen old = d;
        old.last_seen = s.now() - std::chrono::minutes(2);
        old.first_seen = old.last_seen;
        s.devices["BB"] = old;
    });
    advance(2500);
    EXPECT_EQ(render(studio->devices_json()),
              R"([{"adverts":1,"companies":[],"device_id":"AA","has_data":false,"known":null,"longest_gap_s":0.0,"name":"Beacon","per_min":24.0,"rssi":null,"services":[],"silent_s":2}])");
}

}  // namespace
}  // namespace movra::studio
