// The capture check: a capture's lines replayed through a registry built in code, with the
// synthetic clock, the rider's notes, confirmations and wrong marks, and the summary line.

#include "registry/capture_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "capture/withdrawals.hpp"

#include "support/core_builders.hpp"
#include "text/number.hpp"

namespace movra::registry {
namespace {

using capture::Confirm;
using capture::Header;
using capture::Line;
using capture::Note;
using capture::Packet;
using capture::PacketKind;
using testing::ElementsAre;
using testing::IsEmpty;
using Texts = std::vector<std::string>;

// Capture name given to every check; each problem and summary starts with it, as in
// "cap.capture.jsonl: no packet was decoded".
constexpr const char* CAP = "cap.capture.jsonl";

// A broadcast table of company 0x59 whose power is the first u16 in tenths of a watt.
core::Table bike(std::string id = "bike", std::uint16_t company_id = 0x59, std::uint64_t stale_after_ms = 5000) {
    // Power is read as a little-endian u16 divided by 10. The tests pair this with mfr, so
    // mfr(152.5) carries 1525 tenths and decodes back to 152.5 W. Another company id makes the
    // packet decode under another table, or under none.
    core::Table t = test::broadcast(std::move(id), test::company(company_id), {test::map("power", test::u16le(0) / 10)});
    // A source last heard at 1000 with the default 5000 shows up as a stale record at the 6000
    // tick. Passing 1 makes every tick after a packet produce a stale record, which is what the
    // clock tests count.
    t.stale_after_ms = stale_after_ms;
    return t;
}

// A trainer read over a connection: characteristic 2ad2 of service 1826, power as a whole u16.
core::Table trainer() { return test::notify("trainer", "1826", "2ad2", {test::map("power", test::u16le(0))}); }

// Builds a registry with one Decimal field "power" and the given tables. The tolerance cases bear
// out that the first member of Tolerance is an absolute allowance and the second a percentage,
// with the larger of the two applying. With the default {0, 2}, a note of 150 allows 3 W either
// way.
Registry registry_of(std::vector<core::Table> tables, Tolerance power = {0, 2}) {
    Registry r;
    r.bundle = test::bundle({test::field("power", core::FieldType::Decimal, 1, 0, 2000,
                                         core::SampleKind::Instantaneous, 1)},
                            std::move(tables));
    // The note, confirmation and wrong-mark matching all look up the tolerance by field name.
    r.tolerances["power"] = power;
    return r;
}

// The manufacturer data of company `company_id` carrying `watts`.
std::string mfr(double watts, std::uint16_t company_id = 0x59) {
    // Adding 0.5 before conversion rounds to the nearest tenth: 152.5 W gives 1525.5, which
    // becomes 1525.
    const auto tenths = text::saturate<std::uint16_t>(watts * 10 + 0.5);
    // Company id first, then the tenths, each low byte first: mfr(150) with 0x59 is "5900dc05",
    // since 1500 is 0x05dc.
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", company_id & 0xff, company_id >> 8, tenths & 0xff, tenths >> 8);
}

// Takes the manufacturer hex as given, so tests can feed odd-length, foreign-company or short
// payloads such as "5a00".
Line adv_line(std::uint64_t t, std::string data) {
    Packet p;
    p.t = t;
    p.kind = PacketKind::Adv;
    p.mfr = std::move(data);
    return p;
}
// The default company 0x59 decodes under bike(); 0x5a decodes under no table, and 0x60 or 0x61
// under the tables the tests add.
Line power_adv(std::uint64_t t, double watts, std::uint16_t company_id = 0x59) {
    return adv_line(t, mfr(watts, company_id));
}
// The default characteristic is the one trainer() reads, so only a capture whose header offers
// service 1826 decodes it.
Line notification(std::uint64_t t, std::string data, std::string chr = "2ad2") {
    Packet p;
    p.t = t;
    p.kind = PacketKind::Notify;
    p.chr = std::move(chr);
    p.data = std::move(data);
    return p;
}
// The value map may hold names outside the registry; those are not counted as noted values.
Line note(std::uint64_t t, std::map<std::string, double> values) { return Note{t, "display", std::move(values)}; }
// The arguments are ordered for the tests' convenience and reordered into Confirm's fields. ok
// false makes this a wrong mark, and console is the console value the rider gave with it.
Line confirm(std::uint64_t t, std::string source_id, double shown, bool ok, std::optional<double> console = {},
             std::string field = "power") {
    return Confirm{t, std::move(source_id), std::move(field), shown, console, ok};
}
// Advertised services go into the device info. GATT services are appended with no characteristics,
// so a test can offer the trainer's service in either place.
Line header(std::vector<std::string> services, std::vector<std::string> gatt_services = {}) {
    Header h = capture::make_header(capture::DeviceInfo{"Trainer", std::nullopt, std::move(services)});
    for (auto& uuid : gatt_services) h.gatt.push_back(capture::GattService{std::move(uuid), {}});
    return h;
}

// With no table named, sources of every table count and none is reported as foreign.
CaptureReport run(const Registry& registry, const std::vector<Line>& lines,
                  std::optional<std::string_view> table = std::nullopt) {
    return check_capture(registry, table, CAP, lines);
}

// Collects only the times of stale records, which is where the synthetic clock's ticks become
// visible.
std::vector<std::uint64_t> stale_times(const CaptureReport& report) {
    std::vector<std::uint64_t> times;
    for (const auto& r : report.records)
        if (r.stale) times.push_back(r.t);
    return times;
}

// ---------------------------------------------------------------------------------------------
// Replay and clock

TEST(CaptureCheck, TicksEveryWholeSecondAndOnlyTwiceAcrossAGapOfMoreThanAMinute) {
    // A source that goes stale 1 ms after it was heard shows each tick that follows a packet.
    const Registry registry = registry_of({bike("bike", 0x59, 1)});
    // Each case has a label, the lines to replay, and the expected times of the stale records.
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<std::uint64_t> stale_at;
    };
    // Worked cases. Heard at 1200, the source is stale at the 2000 tick, which comes before the
    // line at 2000. In the long-gap case the due tick is 6000, so the two ticks fall at 36000 and
    // at 100000. The source is already stale at 100000, so it adds no record; the packet at 100000
    // revives it, and it is stale again at 101000. The header carries no time, so it adds no tick.
    const Case cases[] = {
        {"ticks ahead of the lines", {power_adv(500, 100), power_adv(1200, 100), power_adv(2000, 100)}, {1000, 2000}},
        {"a note steps the clock too", {power_adv(500, 100), note(1500, {})}, {1000}},
        {"the header does not", {power_adv(500, 100), header({})}, {}},
        {"a long gap: 30 s after the due tick, then the line's whole second",
         {power_adv(5000, 100), power_adv(100000, 100), power_adv(101000, 100)},
         {36000, 101000}},
        {"exactly a minute is ticked through", {power_adv(500, 100), power_adv(61000, 100)}, {1000}},
        {"a minute and 1 ms jumps", {power_adv(500, 100), power_adv(61001, 100)}, {31000}},
    };
    // A fresh report per case; the registry is shared and only read.
    for (const auto& c : cases) {
        const CaptureReport report = run(registry, c.lines);
        EXPECT_EQ(stale_times(report), c.stale_at) << c.what;
    }
}

// top - 1500 lies 115 ms past a whole second. The only tick after it is therefore top / 1000 *
// 1000, and the next one would pass the u64 maximum.
TEST(CaptureCheck, TheLastSecondsOfTheClockEnd) {
    // Times at the top of the range: the clock must neither wrap nor run forever.
    const Registry registry = registry_of({bike("bike", 0x59, 1)});
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    const CaptureReport report = run(registry, {power_adv(top - 1500, 100), note(top, {})});
    EXPECT_EQ(stale_times(report), (std::vector<std::uint64_t>{top / 1000 * 1000}));
}

// Only the three advertisements count as packets; the header and note do not. "5a00" belongs to no
// table, leaving 2 decoded. The note at 7000 drives the clock to the stale tick at 6000, which
// reports power 0 with the stale flag set.
TEST(CaptureCheck, RecordsAndCountsOfAReplay) {
    const Registry registry = registry_of({bike()});
    const CaptureReport report =
        run(registry, {header({}), power_adv(0, 150), adv_line(500, "5a00"), power_adv(1000, 152.5), note(7000, {})});
    // Counts packets seen, whether decoded or not.
    EXPECT_EQ(report.packets, 3u);
    EXPECT_EQ(report.decoded, 2u);
    EXPECT_THAT(report.records, ElementsAre(ValuesRecord{"bike:capture", 0, {{"power", 150}}, false},
                                            ValuesRecord{"bike:capture", 1000, {{"power", 152.5}}, false},
                                            ValuesRecord{"bike:capture", 6000, {{"power", 0}}, true}));
    EXPECT_THAT(report.problems, IsEmpty());
}

// Notifications decode only after the header shows the trainer's service, whether in its 16-bit
// advertised form or its full 128-bit GATT form.
TEST(CaptureCheck, AConnectedCaptureIsSetUpFromItsHeader) {
    const Registry registry = registry_of({trainer()});
    // The trainer's service is found among the header's advertised services or its GATT services.
    for (const Line& h : {header({"1826"}), header({"180a"}, {"00001826-0000-1000-8000-00805f9b34fb"})}) {
        // "9600" is 0x0096, or 150 W. Naming "trainer" means trainer:capture is not reported as
        // another table's source.
        const CaptureReport report = run(registry, {h, notification(300, "9600"), notification(800, "9700")}, "trainer");
        EXPECT_THAT(report.records, ElementsAre(ValuesRecord{"trainer:capture", 300, {{"power", 150}}, false},
                                                ValuesRecord{"trainer:capture", 800, {{"power", 151}}, false}));
        EXPECT_THAT(report.problems, IsEmpty());
        // Both notifications decoded, giving 100 %. The longest gap is the 0.5 s between 300 and
        // 800.
        EXPECT_EQ(report.summary, "cap.capture.jsonl: 2 packets in 0.0 min (120/min, longest gap 0.5 s), 2 decoded "
                                  "(100 %), 0 noted values, 0 confirmed, 0 marked wrong");
    }
    // Without its service nothing connects and no notification is decoded.
    const CaptureReport unknown = run(registry, {header({"180a"}), notification(300, "9600")});
    EXPECT_THAT(unknown.records, IsEmpty());
    EXPECT_THAT(unknown.problems, ElementsAre("cap.capture.jsonl: no packet was decoded"));
}

TEST(CaptureCheck, EachPacketIsDecodedFromItsOwnHex) {
    // Upper case and white space anywhere are read too; a shorter payload after a longer one
    // carries nothing of it.
    const Registry registry = registry_of({trainer()});
    // Payload by payload: "9600 01" still gives 150 with its extra byte. "98" and "" are too short
    // for a u16, yet each still gives a record, with no power in it. "9 b 0 0" shows that spaces
    // between digits are skipped, giving 0x009b = 155.
    const CaptureReport report = run(registry, {header({"1826"}), notification(100, "9600 01"),
                                                notification(200, " 97\t00\n"), notification(300, "9A00"),
                                                notification(400, "98"), notification(500, ""),
                                                notification(600, "9 b 0 0"), notification(700, "9c00")});
    EXPECT_THAT(report.records, ElementsAre(ValuesRecord{"trainer:capture", 100, {{"power", 150}}, false},
                                            ValuesRecord{"trainer:capture", 200, {{"power", 151}}, false},
                                            ValuesRecord{"trainer:capture", 300, {{"power", 154}}, false},
                                            ValuesRecord{"trainer:capture", 400, {}, false},
                                            ValuesRecord{"trainer:capture", 500, {}, false},
                                            ValuesRecord{"trainer:capture", 600, {{"power", 155}}, false},
                                            ValuesRecord{"trainer:capture", 700, {{"power", 156}}, false}));
    // Whitespace and case are not problems; only digits that are not hex, or an odd count of them,
    // are.
    EXPECT_THAT(report.problems, IsEmpty());
}

// One bad packet discards the whole report. The summary is empty and the records and counts are
// zero, even for the packet at 1000 that decoded before it.
TEST(CaptureCheck, BadHexEndsTheCheckWithOneProblem) {
    const Registry registry = registry_of({bike(), trainer()});
    struct Case {
        Line bad;
        const char* problem;
    };
    // "96 0" has three digits once the space is dropped, so it is odd. A vertical tab is not among
    // the skipped whitespace, so "96\v000" is not hex. "9600g0" has an even length but a non-hex
    // digit.
    const Case cases[] = {
        {adv_line(2000, "5900d"), "cap.capture.jsonl: hex with an odd number of digits"},
        {notification(2000, "zz"), "cap.capture.jsonl: not hex"},
        {notification(2000, "96 0"), "cap.capture.jsonl: hex with an odd number of digits"},
        {notification(2000, "96\v000"), "cap.capture.jsonl: not hex"},
        {notification(2000, "9600g0"), "cap.capture.jsonl: not hex"},
    };
    // The note at 3000 comes after the bad line, so its result shows that the check stopped rather
    // than skipped the line.
    for (const auto& c : cases) {
        const CaptureReport report = run(registry, {header({"1826"}), power_adv(1000, 150), c.bad, note(3000, {})});
        EXPECT_EQ(report.summary, "");
        EXPECT_THAT(report.problems, ElementsAre(c.problem));
        EXPECT_THAT(report.records, IsEmpty());
        EXPECT_EQ(report.decoded, 0u);
        EXPECT_EQ(report.packets, 0u);
    }
    // Read and write packets carry nothing to decode and are not looked at.
    Packet written;
    written.t = 1500;
    written.kind = PacketKind::Write;
    written.data = "zz";
    EXPECT_EQ(run(registry, {power_adv(1000, 150), written}).packets, 1u);
}

// Each foreign source is reported once. The bikes source is listed before other, although other's
// packet came first.
TEST(CaptureCheck, SourcesOfAnotherTableAreNamed) {
    // "bikes" shares the table id as a prefix, but not the ":" after it.
    const Registry registry = registry_of({bike("bike"), bike("bikes", 0x60), bike("other", 0x61)});
    const CaptureReport report =
        run(registry, {power_adv(0, 100, 0x61), power_adv(100, 100, 0x60), power_adv(200, 100)}, "bike");
    // A source belongs to table "bike" only when its id starts with "bike:"; "bikes:capture"
    // shares the letters but not the colon.
    EXPECT_THAT(report.problems, ElementsAre("cap.capture.jsonl: decoded by bikes:capture, not by table bike",
                                             "cap.capture.jsonl: decoded by other:capture, not by table bike"));
    // The table's own source alone raises no problem.
    EXPECT_THAT(run(registry, {power_adv(0, 100)}, "bike").problems, IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Notes

TEST(CaptureCheck, ANoteIsMatchedByValuesFromEightSecondsBeforeToTwoAfter) {
    // Sixty seconds before going stale keeps stale records out of the window being probed.
    const Registry registry = registry_of({bike("bike", 0x59, 60000)});
    const char* nothing = "cap.capture.jsonl: at 10 s the rider noted power=150, but nothing was decoded then";
    struct Case {
        std::uint64_t decoded_at;
        bool counts;
    };
    // For a note at 10000 the window runs from 2000 to 12000 inclusive, so 1999 and 12001 miss it.
    // The packet line follows the note, so values decoded after a note's line still count for it.
    for (const Case c : {Case{2000, true}, Case{12000, true}, Case{1999, false}, Case{12001, false}}) {
        // Shows that notes are matched against the whole replay rather than only the lines read so
        // far.
        const CaptureReport report = run(registry, {note(10000, {{"power", 150}}), power_adv(c.decoded_at, 150)});
        if (c.counts)
            EXPECT_THAT(report.problems, IsEmpty()) << c.decoded_at;
        else
            EXPECT_THAT(report.problems, ElementsAre(nothing)) << c.decoded_at;
    }
}

// A note at 3000 has a window from -5000. The value at 0 must count, so the lower bound cannot be
// computed by subtracting 8000 from an unsigned time.
TEST(CaptureCheck, ANoteNearTheStartHasAWindowReachingBelowZero) {
    const Registry registry = registry_of({bike()});
    EXPECT_THAT(run(registry, {power_adv(0, 150), note(3000, {{"power", 150}})}).problems, IsEmpty());
}

TEST(CaptureCheck, ANotedValueWithinTheFieldsTolerance) {
    struct Case {
        Tolerance tolerance;
        double decoded;
        bool accepted;
        double noted = 150;
    };
    // With {0, 2} at 150, 2 % is 3 W, so 153 and 147 pass while 153.1 fails. With {5, 2}, the
    // larger allowance of 5 applies, so 144.9 fails by 0.1. With {1, 2}, 3 beats 1, so 147 passes
    // and 146.9 fails.
    const Case cases[] = {
        {{0, 2}, 153, true},   {{0, 2}, 147, true},    {{0, 2}, 153.1, false}, {{0, 0}, 150, true},
        {{0, 0}, 150.1, false}, {{5, 0}, 155, true},   {{5, 0}, 155.1, false}, {{5, 2}, 144.9, false},
        {{1, 2}, 146.9, false}, {{1, 2}, 147, true},
        // 150.3 - 150.2 comes out a hair above 0.1 in binary.
        {{0.1, 0}, 150.3, true, 150.2},
    };
    // A new registry per case, because the tolerance is part of it.
    for (const auto& c : cases) {
        const Registry registry = registry_of({bike()}, c.tolerance);
        // The value at 9000 lies inside the note's window, so only the tolerance decides.
        const CaptureReport report = run(registry, {power_adv(9000, c.decoded), note(10000, {{"power", c.noted}})});
        if (c.accepted)
            EXPECT_THAT(report.problems, IsEmpty()) << c.decoded;
        else
            EXPECT_THAT(report.problems,
                        ElementsAre(fmt::format("cap.capture.jsonl: at 10 s the rider noted power={}, the table "
                                                "decodes {}",
                                                text::float_plain(c.noted), text::float_plain(c.decoded))))
                << c.decoded;
    }
}

// The tolerance is {0, 0}, so any value other than exactly 150 fails, and the message names one of
// the window's values.
TEST(CaptureCheck, AMissedNoteNamesTheClosestValueTheEarlierOnATie) {
    const Registry registry = registry_of({bike()}, {0, 0});
    struct Case {
        std::vector<double> decoded;
        const char* named;
    };
    // 148 and 152 are each 2 W off, so whichever came first is named. 149.5 is the only value half
    // a watt off.
    const Case cases[] = {{{148, 152}, "148"}, {{152, 148}, "152"}, {{140, 149.5, 151, 160}, "149.5"}};
    for (const auto& c : cases) {
        std::vector<Line> lines;
        std::uint64_t t = 8000;
        // The pre-increment puts the first value at 8100, all within the note's window.
        for (double v : c.decoded) lines.push_back(power_adv(t += 100, v));
        lines.push_back(note(10000, {{"power", 150}}));
        EXPECT_THAT(run(registry, lines).problems,
                    ElementsAre(fmt::format("cap.capture.jsonl: at 10 s the rider noted power=150, the table decodes {}",
                                            c.named)));
    }
}

// "bike" goes stale 1000 ms after its last packet; "other" keeps the default.
TEST(CaptureCheck, NotesCountOnlyRegistryFieldsAndAnySourceButNoStaleValues) {
    const Registry registry = registry_of({bike("bike", 0x59, 1000), bike("other", 0x61)});
    // The first note is met by another table's value, since any source counts for notes. The
    // second note's 0 exists only in bike's stale record at 21000, so the closest value is the 150
    // from 20000. 22.5 s prints as 22 because halves round to even.
    const CaptureReport report = run(registry, {
                                                   power_adv(1000, 150, 0x61),  // another table's source
                                                   note(2000, {{"power", 150}, {"powr", 99}, {"cadence", 80}}),
                                                   power_adv(20000, 150),
                                                   // bike went stale at 21000 with power 0
                                                   note(22500, {{"power", 0}}),
                                               });
    EXPECT_THAT(report.problems,
                ElementsAre("cap.capture.jsonl: at 22 s the rider noted power=0, the table decodes 150"));
    // Only "power" is a registry field, so the two notes count 2 values, not 4.
    EXPECT_THAT(report.summary, testing::HasSubstr(", 2 noted values,"));
}

// ---------------------------------------------------------------------------------------------
// Confirmations and wrong marks

TEST(CaptureCheck, AConfirmedValueMustStillBeDecoded) {
    // "other" gives a second source, showing that a confirmation only looks at its own source id.
    const Registry registry = registry_of({bike(), bike("other", 0x61)});
    struct Case {
        const char* what;
        std::vector<Line> lines;
        Texts problems;
    };
    // 150.0000009 is within the 1e-6 allowance. In the out-of-order case, the record at 500 is the
    // last one at or before 1500 in event order, so 140 is right although 150 at 1000 is closer in
    // time. At 7000, bike's latest record is the stale one from 6000 with power 0, and stale
    // records are not skipped.
    const Case cases[] = {
        {"the same value", {power_adv(1000, 150), confirm(1500, "bike:capture", 150, true)}, {}},
        {"within a millionth", {power_adv(1000, 150), confirm(1500, "bike:capture", 150.0000009, true)}, {}},
        {"the latest value at or before the confirmation",
         {power_adv(1000, 140), power_adv(1500, 150), confirm(1500, "bike:capture", 150, true), power_adv(1600, 160)},
         {}},
        {"the latest at or before it in record order, the lines out of time order",
         {power_adv(1000, 150), power_adv(500, 140), power_adv(2000, 160), confirm(1500, "bike:capture", 140, true)},
         {}},
        {"another value",
         {power_adv(1000, 150), confirm(1500, "bike:capture", 155, true)},
         {"cap.capture.jsonl: the rider confirmed power=155 at 2 s, the table now decodes 150"}},
        {"only later values",
         {confirm(2500, "bike:capture", 150, true), power_adv(2600, 150)},
         {"cap.capture.jsonl: the rider confirmed power=150 at 2 s, the table now decodes nothing"}},
        {"only another source's values",
         {power_adv(3000, 150, 0x61), confirm(3500, "bike:capture", 150, true)},
         {"cap.capture.jsonl: the rider confirmed power=150 at 4 s, the table now decodes nothing"}},
        // Stale at 6000 with power 0; a stale record counts for a confirmation.
        {"a stale value",
         {power_adv(1000, 150), confirm(7000, "bike:capture", 150, true)},
         {"cap.capture.jsonl: the rider confirmed power=150 at 7 s, the table now decodes 0"}},
    };
    // Problems are compared as whole lists, order included.
    for (const auto& c : cases) EXPECT_EQ(run(registry, c.lines).problems, c.problems) << c.what;
}

// A wrong mark is reported unless a later confirmation of the same field comes from the same
// table, or the console value is decoded within tolerance.
TEST(CaptureCheck, AWrongMarkIsSilentWhenPutRightLaterOrWhenTheConsoleValueWasDecoded) {
    const Registry registry = registry_of({bike(), bike("other", 0x61)});
    // Without a console value there is nothing to look for, so only being put right later can
    // silence this message.
    const char* no_console = "cap.capture.jsonl: the rider marked power wrong at 3 s (Movra showed 150, no console "
                             "value was given)";
    struct Case {
        const char* what;
        std::vector<Line> lines;
        Texts problems;
    };
    // 182 from other differs from 180 by 2 W, within 2 % of 180. A confirmation by bike:other at
    // 3001 silences bike:capture's mark, because the table is the part before the colon, yet that
    // confirmation fails by itself. A confirmation at the same 3000 does not count, even though
    // its line comes first. A cadence confirmation is still checked although cadence is not a
    // registry field.
    const Case cases[] = {
        {"no console value", {power_adv(1000, 150), confirm(3000, "bike:capture", 150, false)}, {no_console}},
        {"a console value not decoded",
         {power_adv(1000, 150), confirm(3000, "bike:capture", 150, false, 180)},
         {"cap.capture.jsonl: the rider marked power wrong at 3 s (Movra showed 150, the console showed 180)"}},
        {"the console value within tolerance, by any source",
         {power_adv(1000, 150), power_adv(4000, 182, 0x61), confirm(3000, "bike:capture", 150, false, 180)},
         {}},
        {"put right later by the same table, another device",
         {power_adv(1000, 150), confirm(3000, "bike:capture", 150, false, 180),
          confirm(3001, "bike:other", 999, true)},
         {"cap.capture.jsonl: the rider confirmed power=999 at 3 s, the table now decodes nothing"}},
        {"put right at the same time is not later",
         {power_adv(1000, 150), confirm(3000, "bike:capture", 150, true), confirm(3000, "bike:capture", 150, false)},
         {no_console}},
        {"put right by another table",
         {power_adv(1000, 150), confirm(3000, "bike:capture", 150, false), power_adv(3500, 150, 0x61),
          confirm(4000, "other:capture", 150, true)},
         {no_console}},
        {"put right for another field",
         {power_adv(1000, 150), confirm(3000, "bike:capture", 150, false),
          confirm(4000, "bike:capture", 150, true, std::nullopt, "cadence")},
         {no_console,
          "cap.capture.jsonl: the rider confirmed cadence=150 at 4 s, the table now decodes nothing"}},
    };
    // Each case checks the full list, so the silenced marks must leave no message behind.
    for (const auto& c : cases) EXPECT_EQ(run(registry, c.lines).problems, c.problems) << c.what;
}

// ---------------------------------------------------------------------------------------------
// Summary

TEST(CaptureCheck, TheSummaryOfAnEmptyCapture) {
    // Zero packets gives 0 % and 0/min, not a division failure, and still the one problem that
    // nothing decoded.
    const CaptureReport report = run(registry_of({bike()}), {});
    EXPECT_EQ(report.summary, "cap.capture.jsonl: 0 packets in 0.0 min (0/min, longest gap 0.0 s), 0 decoded (0 %), 0 "
                              "noted values, 0 confirmed, 0 marked wrong");
    EXPECT_THAT(report.problems, ElementsAre("cap.capture.jsonl: no packet was decoded"));
}

TEST(CaptureCheck, TheSummaryRoundsHalvesToEven) {
    const Registry registry = registry_of({bike()});
    // Advertisements at `times`; the first `decoding` of them carry the bike's company.
    struct Case {
        std::vector<std::uint64_t> times;
        std::size_t decoding;
        std::string summary;
        bool first_is_read = false;  // a read packet is not counted, nor is it the start of a gap
        // Nor is an advertisement without manufacturer data (the scan seeing the device): it is in
        // none of the recording's streams, whose packets the recording counts.
        bool first_is_sighting = false;
    };
    // Worked roundings. 8 packets over 15 s is 32/min, and 1 of 8 is 12.5 %, which rounds to 12.
    // 15 s is 0.25 min, shown as 0.2. 3 of 8 is 37.5 %, shown as 38, and 45 s is 0.75 min, shown
    // as 0.8. 5 packets over 120 s is 2.5/min, shown as 2, and the gap from 750 to 120000 is
    // 119.25 s, shown as 119.2.
    const Case cases[] = {
        {{0, 1000, 2000, 3000, 4000, 5000, 6000, 15000}, 1,
         "8 packets in 0.2 min (32/min, longest gap 9.0 s), 1 decoded (12 %)"},
        {{0, 1000, 2000, 3000, 4000, 5000, 6000, 45000}, 3,
         "8 packets in 0.8 min (11/min, longest gap 39.0 s), 3 decoded (38 %)"},
        {{0, 250, 500, 750, 120000}, 5, "5 packets in 2.0 min (2/min, longest gap 119.2 s), 5 decoded (100 %)"},
        {{0, 250, 500, 750, 1000, 1250, 1500, 120000}, 0,
         "7 packets in 2.0 min (4/min, longest gap 118.5 s), 0 decoded (0 %)", true},
        {{0, 1000, 2000}, 3, "3 packets in 0.0 min (90/min, longest gap 1.0 s), 3 decoded (100 %)"},
        {{0, 5000, 6000, 7000}, 4, "3 packets in 0.1 min (26/min, longest gap 1.0 s), 3 decoded (100 %)", false, true},
    };
    for (const auto& c : cases) {
        std::vector<Line> lines;
        for (std::size_t i = 0; i < c.times.size(); ++i)
            lines.push_back(power_adv(c.times[i], 100, i < c.decoding ? 0x59 : 0x5a));
        // The read packet at 0 drops out, so the longest gap runs from 1500 to 120000, which is
        // 118.5 s.
        if (c.first_is_read) std::get<Packet>(lines.front()).kind = PacketKind::Read;
        // Without manufacturer data the first line is not a packet. The longest gap is 1.0 s
        // rather than 5, yet the rate of 26/min matches 3 packets over 7 s.
        if (c.first_is_sighting) std::get<Packet>(lines.front()).mfr.reset();
        EXPECT_EQ(run(registry, lines).summary,
                  fmt::format("cap.capture.jsonl: {}, 0 noted values, 0 confirmed, 0 marked wrong", c.summary));
    }
}

// A typo noted as power=999 fails the check; withdrawn by a later line it is passed over with
// that line, and restored it counts again.
TEST(CaptureCheck, AWithdrawnNoteIsPassedOver) {
    // A single bike table with the default tolerance.
    const Registry registry = registry_of({bike()});
    // The same note object is given to withdrawal_of and restoral_of, which tie the marks to it.
    const Note typo = std::get<Note>(note(10000, {{"power", 999}}));
    // The 150 note passes on the value at 9000; only the typo can fail.
    const std::vector<Line> base = {power_adv(9000, 150), note(9500, {{"power", 150}}), typo};
    struct Case {
        const char* what;
        std::vector<Line> marks;
        std::size_t problems;
        const char* counted;
    };
    // The marks come after the typo in time. The expected counts show that withdrawal removes the
    // note from both the problems and the noted-value count.
    const std::vector<Case> cases = {
        {"kept", {}, 1, "2 noted values"},
        {"withdrawn", {capture::withdrawal_of(typo, 12000)}, 0, "1 noted values"},
        {"restored", {capture::withdrawal_of(typo, 12000), capture::restoral_of(typo, 13000)}, 1, "2 noted values"},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines = base;
        // The marks are appended to the end of a copy, so each case starts from the same three
        // lines.
        lines.insert(lines.end(), c.marks.begin(), c.marks.end());
        const CaptureReport report = run(registry, lines);
        EXPECT_EQ(report.problems.size(), c.problems) << c.what;
        EXPECT_THAT(report.summary, testing::HasSubstr(c.counted)) << c.what;
    }
}

TEST(CaptureCheck, TheSummaryCountsNotesConfirmationsMarksAndOutOfRangeValues) {
    const Registry registry = registry_of({bike()});
    // "5900ffff" decodes to 6553.5 W, beyond the field's range, yet it counts as decoded, which
    // gives 3 of 3. The wrong mark at 700 is followed by a later confirmation of power from the
    // same table at 800.
    const CaptureReport report =
        run(registry, {power_adv(0, 150), adv_line(200, "5900ffff"), adv_line(400, "5900ffff"),
                       note(500, {{"power", 150}}), confirm(600, "bike:capture", 150, true),
                       confirm(700, "bike:capture", 1, false), confirm(800, "bike:capture", 150, true)});
    // Two ok confirmations and one wrong mark are counted. The out-of-range tally is appended
    // after a semicolon, once per field.
    EXPECT_EQ(report.summary, "cap.capture.jsonl: 3 packets in 0.0 min (180/min, longest gap 0.2 s), 3 decoded "
                              "(100 %), 1 noted values, 2 confirmed, 1 marked wrong; power out of range 2x");
}

// The note of 100 never matches 150, so each case yields exactly one message, and only its time
// varies.
TEST(CaptureCheck, TimesInMessagesRoundHalvesToEven) {
    const Registry registry = registry_of({bike()});
    // 2.5 s and 3.5 s round to even, giving 2 and 4. 3.501 s is past the half and rounds up to 4.
    for (const auto& [t, shown] : {std::pair<std::uint64_t, const char*>{2500, "2"}, {3500, "4"}, {3501, "4"}}) {
        EXPECT_THAT(run(registry, {power_adv(0, 150), note(t, {{"power", 100}})}).problems,
                    ElementsAre(fmt::format("cap.capture.jsonl: at {} s the rider noted power=100, the table decodes 150",
                                            shown)));
    }
}

// ---------------------------------------------------------------------------------------------
// What the other checks share

TEST(NumericValueEntry, NumbersOnly) {
    // Each JSON number becomes a double paired with its name; every other kind gives nullopt.
    EXPECT_EQ(numeric_value_entry("a", json::Value(150)), std::make_pair(std::string("a"), 150.0));
    EXPECT_EQ(numeric_value_entry("b", json::Value(-3)), std::make_pair(std::string("b"), -3.0));
    EXPECT_EQ(numeric_value_entry("c", json::Value(0.25)), std::make_pair(std::string("c"), 0.25));
    // 2^60 is exactly representable as a double, so the comparison is exact.
    EXPECT_EQ(numeric_value_entry("d", json::Value(std::uint64_t{1} << 60)),
              std::make_pair(std::string("d"), 1152921504606846976.0));
    for (const json::Value& v : {json::Value(nullptr), json::Value(json::Array{json::Value(1)}), json::Value("1"),
                                 json::Value(true)})
        EXPECT_EQ(numeric_value_entry("x", v), std::nullopt);
}

// tally_events reads only appearances and values events; the stale and disconnect events change
// nothing here.
TEST(TallyEvents, AppearancesAndValuesOnly) {
    using core::CoreEvent;
    // Starts from default counters, which the final check expects to be untouched.
    CaptureStats stats;
    // Source b's second values event is stale and lists both cadence and power as out of range.
    // Source a appears but sends no values.
    const core::Events events = {
        CoreEvent{CoreEvent::SourceAppeared{"b:x", "b", 1, "B", {}, {}, {}, false}},
        CoreEvent{CoreEvent::Values{"b:x", 5, {{"power", json::Value(150)}, {"speeds", json::Value(json::Array{})}},
                                    {"cadence"}, false, false, std::nullopt}},
        CoreEvent{CoreEvent::SourceStale{"b:x"}},
        CoreEvent{CoreEvent::Values{"b:x", 9, {{"power", json::Value(0)}}, {"cadence", "power"}, true, false, {}}},
        CoreEvent{CoreEvent::SourceAppeared{"a:x", "a", 1, "A", {}, {}, {}, true}},
        CoreEvent{CoreEvent::Disconnect{"a:x", "x"}},
    };
    tally_events(stats, events);
    // Both appeared sources are recorded, including a, which only disconnects afterwards.
    EXPECT_EQ(stats.sources, (std::set<std::string>{"a:x", "b:x"}));
    // Only the non-stale values event counts as decoded.
    EXPECT_EQ(stats.decoded, 1u);
    // Out-of-range counts come from each event's list, stale or not: cadence twice, power once.
    EXPECT_EQ(stats.out_of_range, (std::map<std::string, std::uint64_t>{{"cadence", 2}, {"power", 1}}));
    // The array-valued "speeds" is dropped because it is not a number. The stale event still gives
    // a record.
    EXPECT_THAT(stats.records, ElementsAre(ValuesRecord{"b:x", 5, {{"power", 150}}, false},
                                           ValuesRecord{"b:x", 9, {{"power", 0}}, true}));
    // Packet counts, time and gap come from the replay, not from events, so tallying leaves them
    // at zero.
    EXPECT_EQ(stats.adverts + stats.notifies + stats.last_t + stats.longest_gap, 0u);
}


// ---------------------------------------------------------------------------------------------
// Lines checked as they are read

// The same lines, written out as a file's text and checked as they are read, give the report the
// check of the lines in memory gives, or the reader's message alone.
TEST(CaptureCheckLines, AsReadTheSameAsInMemory) {
    // Both tables are present, so one capture can carry both advertisements and notifications.
    const Registry registry = registry_of({bike(), trainer()});
    // Serialises each line the way a capture file holds it, giving the text both the reader and
    // the stream work from.
    const auto text_of = [](const std::vector<Line>& lines) {
        std::string text;
        for (const Line& line : lines) capture::line_to_json_vec(text, line);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        int reads;  // how often the lines are read
    };
    // The reads column fixes how many passes over the text the streaming check makes. There are
    // two where advertisements or a bad notification come before anything ends it, and one where a
    // line that does not read ends it first.
    const Case cases[] = {
        {"connected from the first line",
         text_of({header({"1826"}), notification(300, "9600"), power_adv(500, 150), notification(800, "9700"),
                  note(1000, {{"power", 151}}), confirm(1200, "trainer:capture", 151, true)}),
         1},
        {"advertisements and a note before the first notification",
         text_of({header({"1826"}), power_adv(100, 150), note(200, {{"power", 150}}), notification(3000, "9600"),
                  power_adv(3500, 152), confirm(4000, "bike:capture", 150, false, 152)}),
         2},
        {"advertisements alone",
         text_of({header({}), power_adv(0, 150), adv_line(500, "5a00"), power_adv(1000, 152.5),
                  note(7000, {{"power", 150}})}),
         1},
        {"out of time order",
         text_of({header({}), power_adv(1000, 150), power_adv(500, 140), power_adv(2000, 160),
                  confirm(1500, "bike:capture", 140, true), note(1800, {{"power", 141}})}),
         1},
        {"bad hex", text_of({header({"1826"}), power_adv(1000, 150), notification(2000, "zz"), note(3000, {})}), 2},
        {"bad hex, then a line that does not read",
         text_of({header({"1826"}), notification(2000, "zz")}) + "{\"type\":\"note\"\n", 1},
        {"a header of another version",
         "{\"type\":\"header\",\"format\":\"movra-capture\",\"version\":2,\"tool\":\"t\","
         "\"host\":\"h\",\"started\":\"s\",\"device\":{\"name\":null,\"company_id\":null}}\n" +
             text_of({power_adv(0, 150)}),
         1},
        {"no header", text_of({power_adv(0, 150)}), 1},
        {"empty", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reader failure is carried as an error, and the expected report is then the reader's
        // message alone.
        const auto lines = capture::read_capture_text(c.text, CAP);
        const auto bundle = checked_bundle(registry);
        // Both record modes must agree with the in-memory check, so whether records are kept makes
        // no other difference.
        for (Records records : {Records::Listed, Records::Dropped}) {
            const CaptureReport expected =
                lines ? check_capture(registry, bundle, "bike", CAP, *lines, records) : CaptureReport::failed(lines.error());
            int reads = 0;
            // The callback may be invoked more than once; each call streams the whole text again
            // from its start.
            const CaptureReport streamed = check_capture_lines(
                registry, bundle, "bike", CAP,
                [&](const capture::TakeLine& take, const capture::TakePacket& take_packet) {
                    ++reads;
                    return capture::stream_capture_text(c.text, CAP, take, take_packet);
                },
                records);
            EXPECT_EQ(streamed.summary, expected.summary);
            EXPECT_EQ(streamed.problems, expected.problems);
            EXPECT_EQ(streamed.records, expected.records);
            EXPECT_EQ(streamed.decoded, expected.decoded);
            EXPECT_EQ(streamed.packets, expected.packets);
            // Checked inside both record modes, so the pass count does not depend on whether
            // records are kept.
            EXPECT_EQ(reads, c.reads);
        }
    }
}

// Samples out of time order are searched through an index by time; the answers stay those of
// event order: the closest value, the earlier on a tie, and the latest value confirmed.
TEST(CaptureCheck, OnePacketOutOfTimeOrderChangesNoAnswer) {
    // Stale after 60 s and a {0, 0} tolerance leave exact matches and no stale records in play.
    const Registry registry = registry_of({bike("bike", 0x59, 60000)}, {0, 0});
    // 101 W at 1 s up to 160 W at 60 s; late in the file, 111 W at 8.5 s.
    std::vector<Line> lines;
    // 101 W at 1 s up to 160 W at 60 s, one value per second.
    for (std::uint64_t t = 1000; t <= 60000; t += 1000) lines.push_back(power_adv(t, 100 + static_cast<double>(t / 1000)));
    // Index 20 follows the packet at 20 s, so 8.5 s appears after later times in event order.
    lines.insert(lines.begin() + 20, power_adv(8500, 111));
    // 110 at 10 s and 111 at 8.5 s are as close: 110 came first.
    lines.push_back(note(10000, {{"power", 110.5}}));
    // 129 W was decoded at 29 s, inside the window, so this note passes.
    lines.push_back(note(30000, {{"power", 129}}));
    // The window of 62 to 72 s lies past the last packet at 60 s.
    lines.push_back(note(70000, {{"power", 1}}));
    // By 9.2 s the latest decoded was the late line's, though 109 at 9 s is later in time.
    lines.push_back(confirm(9200, "bike:capture", 111, true));
    // Only 1 to 8 s are at or before 8.4 s, since the late line's 8.5 s is after it, so the latest
    // is 108.
    lines.push_back(confirm(8400, "bike:capture", 108, true));
    const CaptureReport report = run(registry, lines);
    EXPECT_THAT(report.problems,
                ElementsAre("cap.capture.jsonl: at 10 s the rider noted power=110.5, the table decodes 110",
                            "cap.capture.jsonl: at 70 s the rider noted power=1, but nothing was decoded then"));
}

// What the notes and confirmations come to by a scan of every values event in event order: the
// answers any search by time must give.
Texts scanned_problems(const std::vector<ValuesRecord>& records, const std::vector<Line>& lines) {
    // Each note is checked against every non-stale record in its window, in record order, with no
    // index.
    Texts problems;
    // The time in seconds with no decimals, formatted the way the check formats it.
    const auto seconds = [](std::uint64_t t) { return text::float_fixed(static_cast<double>(t) / 1000.0, 0); };
    for (const Line& line : lines) {
        if (const auto* n = std::get_if<Note>(&line)) {
            const double noted = n->values.at("power");
            std::vector<double> found;
            for (const ValuesRecord& r : records) {
                const auto v = r.values.find("power");
                // Written as r.t + 8000 >= n->t so that early notes cannot underflow the unsigned
                // subtraction.
                if (!r.stale && v != r.values.end() && r.t + 8000 >= n->t && r.t <= n->t + 2000) found.push_back(v->second);
            }
            if (found.empty()) {
                problems.push_back(fmt::format("{}: at {} s the rider noted power={}, but nothing was decoded then", CAP,
                                               seconds(n->t), text::float_plain(noted)));
            } else if (std::ranges::find(found, noted) == found.end()) {
                double closest = found.front();
                // The strict < keeps the first value found on a tie, which is the earlier one in
                // event order.
                for (double v : found)
                    if (std::abs(v - noted) < std::abs(closest - noted)) closest = v;
                problems.push_back(fmt::format("{}: at {} s the rider noted power={}, the table decodes {}", CAP,
                                               seconds(n->t), text::float_plain(noted), text::float_plain(closest)));
            }
        } else if (const auto* c = std::get_if<Confirm>(&line)) {
            std::optional<double> latest;
            for (const ValuesRecord& r : records) {
                const auto v = r.values.find("power");
                // The last assignment wins, so latest means last in event order among records at
                // or before the confirmation. Stale records are not skipped.
                if (r.source_id == c->source_id && r.t <= c->t && v != r.values.end()) latest = v->second;
            }
            if (!latest)
                problems.push_back(fmt::format("{}: the rider confirmed power={} at {} s, the table now decodes nothing",
                                               CAP, text::float_plain(c->shown), seconds(c->t)));
            else if (std::abs(*latest - c->shown) >= 1e-6)
                problems.push_back(fmt::format("{}: the rider confirmed power={} at {} s, the table now decodes {}", CAP,
                                               text::float_plain(c->shown), seconds(c->t), text::float_plain(*latest)));
        }
    }
    return problems;
}

// The notes a scan finds typed late: failed, and matched exactly by a value decoded 8 to 18 s
// before them; the latest such value in time, the later in event order at one time. As (the note's
// time, the value's time, the value).
using Late = std::tuple<std::uint64_t, std::uint64_t, double>;
// Notes that fail their own window but match a value from 8 to 18 s before them exactly; the test
// compares these with report.late_notes.
std::vector<Late> scanned_late(const std::vector<ValuesRecord>& records, const std::vector<Line>& lines) {
    std::vector<Late> late;
    for (const Line& line : lines) {
        const auto* n = std::get_if<Note>(&line);
        // A note with typed set is skipped; the test sets typed on one note.
        if (!n || n->typed) continue;
        const double noted = n->values.at("power");
        bool passed = false;
        std::optional<std::pair<std::uint64_t, double>> before;
        for (const ValuesRecord& r : records) {
            const auto v = r.values.find("power");
            // Only exact matches of non-stale records can pass a note or be the value shown
            // earlier.
            if (r.stale || v == r.values.end() || v->second != noted) continue;
            if (r.t + 8000 >= n->t && r.t <= n->t + 2000) passed = true;
            // The >= lets a later record at an equal time replace an earlier one, so a tie in time
            // goes to the later in event order.
            if (r.t + 8000 < n->t && r.t + 18000 >= n->t && (!before || r.t >= before->first)) before = {r.t, v->second};
        }
        // A note that already passes in its own window is not late, whatever was decoded before
        // it.
        if (!passed && before) late.emplace_back(n->t, before->first, before->second);
    }
    return late;
}

// Packets out of time order, a few or all of them, change no answer: each is the one a scan of every
// values event in event order gives, however the samples are searched; so are the notes found typed
// late.
TEST(CaptureCheck, PacketsOutOfTimeOrderGiveTheAnswersOfAScan) {
    // Stale after 3 s, so the 10 s silence yields a stale record.
    const Registry registry = registry_of({bike("bike", 0x59, 3000)}, {0, 0});
    // More than are ever set apart, so that disorder throughout is searched by time.
    constexpr int PACKETS = 2400;
    // A packet every 250 ms from 1 s, a silence of 10 s after the 400th (so that the source goes
    // stale), the power changing with each.
    std::vector<Line> packets;
    // From the 400th packet on, times shift by 10 s. Packet 399 is at 100750 and packet 400 at
    // 111000.
    for (int k = 0; k < PACKETS; ++k) {
        const std::uint64_t t = 1000 + 250 * static_cast<std::uint64_t>(k) + (k >= 400 ? 10000 : 0);
        // k * 37 % 101 runs through 0 to 100 as k varies, so power steps by halves between 100 and
        // 150 and changes from one packet to the next.
        packets.push_back(power_adv(t, 100 + (k * 37 % 101) / 2.0));
    }
    const auto time_of = [](const Line& l) { return std::get<Packet>(l).t; };
    // Removes first, then inserts into the shortened vector, so `to` counts positions after the
    // removal.
    const auto move = [](std::vector<Line>& p, int from, int to) {
        Line line = p[static_cast<std::size_t>(from)];
        p.erase(p.begin() + from);
        p.insert(p.begin() + to, std::move(line));
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<Line>&)> disorder;
    };
    // Each case disorders a copy of the same packets before the header is added.
    const std::vector<Case> cases = {
        {"in time order", [](std::vector<Line>&) {}},
        {"the first packet moved to the end", [](std::vector<Line>& p) { std::rotate(p.begin(), p.begin() + 1, p.end()); }},
        {"the last packet moved to the start", [](std::vector<Line>& p) { std::rotate(p.begin(), p.end() - 1, p.end()); }},
        {"two neighbours swapped", [](std::vector<Line>& p) { std::swap(p[300], p[301]); }},
        {"one packet 30 s late", [&](std::vector<Line>& p) { move(p, 100, 220); }},
        {"one packet 30 s early", [&](std::vector<Line>& p) { move(p, 220, 100); }},
        {"a late packet at the time of another",
         [&](std::vector<Line>& p) { std::get<Packet>(p[350]).t = time_of(p[200]); }},
        {"one early and one late", [&](std::vector<Line>& p) {
             // The first packet goes to the end; the second move then takes the packet now second
             // to last back to the start.
             move(p, 0, PACKETS - 1);
             move(p, PACKETS - 2, 0);
         }},
        {"a few scattered", [&](std::vector<Line>& p) {
             std::swap(p[10], p[11]);
             move(p, 200, 205);
             move(p, 450, 380);
             // Gives a later packet the exact time of an earlier one, which makes a time tie
             // between records far apart in event order.
             std::get<Packet>(p[500]).t = time_of(p[20]);
         }},
        {"a stretch reversed", [](std::vector<Line>& p) { std::reverse(p.begin() + 250, p.begin() + 300); }},
        {"all reversed", [](std::vector<Line>& p) { std::reverse(p.begin(), p.end()); }},
        {"all shuffled", [](std::vector<Line>& p) { std::shuffle(p.begin(), p.end(), std::mt19937(7)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Line> lines = packets;
        c.disorder(lines);
        // The header goes in front after the disorder, so it is always the first line.
        lines.insert(lines.begin(), header({}));
        // Notes of a value decoded near then, or of one a little off; confirmations of the value of
        // the packet latest in time, right or not in event order; some after the capture's end.
        std::vector<Line> remarks;
        // The last packet is at 610750, so the remarks beyond it meet empty windows.
        for (std::uint64_t t = 500; t < 620000; t += 1300) {
            // Picks the packet due at t as if there were no silence, so after the gap the value
            // belongs to a packet about 10 s away.
            const std::size_t k = std::min<std::size_t>((t > 1000 ? (t - 1000) / 250 : 0), PACKETS - 1);
            // Every third note adds 0.25 W. Decoded values are multiples of 0.5, so those notes
            // cannot match exactly.
            const double value = 100 + (static_cast<int>(k) * 37 % 101) / 2.0 + (t / 1300 % 3 == 2 ? 0.25 : 0);
            remarks.push_back(note(t, {{"power", value}}));
            // Confirmed 700 ms after the note with the same value; the expected problems come from
            // scanned_problems.
            remarks.push_back(confirm(t + 700, "bike:capture", value, true));
        }
        // Notes of the value shown 12 s before them, as if typed late; one of them marked.
        const auto shown_at = [](std::uint64_t t) {
            // Maps a time to the packet shown then: the index before the silence, 399 during it,
            // and after it the index with the 10 s shift removed.
            const std::uint64_t k = t < 101000 ? (t - 1000) / 250 : t < 111000 ? 399 : (t - 11000) / 250;
            return 100 + (static_cast<int>(std::min<std::uint64_t>(k, PACKETS - 1)) * 37 % 101) / 2.0;
        };
        // Each of these notes carries the value shown 12 s earlier, outside its own window but
        // within the 8 to 18 s look-back.
        for (std::uint64_t t = 20000; t < 620000; t += 5300) remarks.push_back(note(t, {{"power", shown_at(t - 12000)}}));
        Note& marked = std::get<Note>(remarks.back());
        // Only the last of these notes gets typed; scanned_late skips it.
        marked.typed = marked.t + 12000;
        lines.insert(lines.end(), remarks.begin(), remarks.end());
        // Problems and late notes are compared with scans over this report's own records.
        const CaptureReport report = run(registry, lines);
        // Only the remarks are scanned, since the packets and header carry no notes or
        // confirmations.
        const Texts expected = scanned_problems(report.records, remarks);
        EXPECT_EQ(report.problems, expected);
        // Not a vacuous comparison: some remarks pass, some do not.
        EXPECT_GT(expected.size(), 20u);
        EXPECT_LT(expected.size(), remarks.size() - 20);
        std::vector<Late> late;
        // Reshapes each reported late note into the scan's (note time, value time, value) tuple.
        for (const LateNote& n : report.late_notes) late.emplace_back(n.t, n.shown_t, n.shown);
        const std::vector<Late> expected_late = scanned_late(report.records, remarks);
        EXPECT_EQ(late, expected_late);
        // More than 50 late notes are expected, so the late-note comparison is not checked on an
        // empty list.
        EXPECT_GT(expected_late.size(), 50u);
    }
}

}  // namespace
}  // namespace movra::registry
