// Building a core: one row per rule with its message, and rows that show the order of the checks.

#include <functional>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Tests for turning a bundle into a core, where a bundle is one broadcast table and one notify
// table, with table-level fields and a shared field list. base() gives a bundle that passes every
// check, and each case edits a fresh copy through a callback and expects either "ok" or the one
// error message for the first failed rule. run() asks both check_bundle and Core::create, so the
// checks alone and a full build must give the same answer. The ordering cases stack several faults
// to show which check is reported first. The last test builds two cores from one CheckedBundle and
// shows that they share the bundle but no source or usage state.
Bundle base() {
    Table b = broadcast("b", company(1), {map("power", u8(0))});
    Table n = notify("n", "1826", "2ad2", {map("power", u8(0))});
    return bundle({field("power"), field("speeds", FieldType::List), field("cadence", FieldType::Decimal, 1)}, {b, n});
}

// Takes the bundle by value and moves it into Core::create, so the result is the text "ok" on
// success or the build's error string.
std::string verdict(Bundle b) {
    auto core = Core::create(std::move(b));
    return core ? std::string("ok") : core.error();
}

// Fills each of count frames with size bytes of 0xab, so no frame is empty unless size is 0; the
// count and size arguments drive the "1 to 16 frames of 1 to 64 bytes" cases. The default
// characteristic "2ad3" is accepted wherever these tests use it.
Write frames(std::size_t count, std::size_t size, std::string characteristic = "2ad3") {
    return Write{"1826", std::move(characteristic), std::vector<Frame>(count, Frame(size, 0xab)), false, 1000};
}

// A rate that passes every rate check: two wraps of 65536, which are above 0, a time unit of
// 1/1024 and a stop time of 3000 ms, under the 60000 ms ceiling. The rate cases each spoil exactly
// one of these fields.
Rate good_rate() { return Rate{u16le(0), u16le(2), 65536, 65536, 1.0 / 1024, 3000}; }

// what labels a failure in the test output, change edits the base bundle in place, and want is the
// exact expected verdict.
struct Case {
    const char* what;
    std::function<void(Bundle&)> change;
    const char* want;
};

// Each case starts from a new base(), so one case's edits never leak into the next.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Bundle b = base();
        c.change(b);
        // The checks alone, on a bundle the caller keeps, answer as building a core does.
        const auto checked = check_bundle(b);
        // check_bundle runs first because the next line moves b into the core; running them in the
        // other order would check a moved-from bundle.
        EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.want) << c.what << " (checks alone)";
        EXPECT_EQ(verdict(std::move(b)), c.want) << c.what;
    }
}

// Index 0 is the broadcast table "b" and index 1 is the notify table "n", in the order base()
// builds them.
Table& bt(Bundle& b) { return b.tables[0]; }
Table& nt(Bundle& b) { return b.tables[1]; }

TEST(CoreCreate, VersionAndInitialState) {
    EXPECT_EQ(verdict(base()), "ok");
    Bundle v2 = base();
    // Clearing the match rules as well shows that the version is checked before any table: the
    // message is about the version, not "no match rule".
    v2.version = 2;
    v2.tables[0].match.clear();
    EXPECT_EQ(verdict(v2), "bundle version 2 is not supported (this core reads 1)");

    // An empty bundle at version 1 still builds; its defaults are all off or zero except a wheel
    // of 2105 mm.
    auto core = Core::create(Bundle{{}, {}, 1});
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->sources().empty());
    EXPECT_TRUE(core->used().empty());
    EXPECT_FALSE(core->options().services);
    EXPECT_EQ(core->options().stale_floor_ms, 0u);
    EXPECT_EQ(core->options().repeat_ms, 0u);
    EXPECT_EQ(core->options().lost_ms, 0u);
    EXPECT_EQ(core->options().wheel_mm, 2105u);
}

TEST(CoreCreate, ReaderTargetAndMatchRules) {
    run({
        {"notify without a target, before the rules",
         [](Bundle& b) {
             // The match rules are gone as well, yet the missing-target message wins, so the
             // reader target is checked before the match rules.
             nt(b).notify.reset();
             nt(b).match.clear();
         },
         "table n: a notify table says which characteristic it reads"},
        {"a broadcast table's notify target is not looked at",
         [](Bundle& b) { bt(b).notify = Notify{"1", "2", 0}; }, "ok"},
        {"no rule", [](Bundle& b) { bt(b).match.clear(); }, "table b: no match rule"},
        {"broadcast rule with only a service", [](Bundle& b) { bt(b).match = {service("1826")}; },
         "table b: a match rule without a company id must name the device"},
        {"broadcast rule with a name", [](Bundle& b) { bt(b).match = {prefix("Acme")}; }, "ok"},
        {"broadcast second rule empty", [](Bundle& b) { bt(b).match.push_back(MatchRule{}); },
         "table b: a match rule without a company id must name the device"},
        {"notify rule with nothing", [](Bundle& b) { nt(b).match = {MatchRule{}}; },
         "table n: a match rule needs a name, a company id or an advertised service"},
        {"notify rule with only a company", [](Bundle& b) { nt(b).match = {company(5)}; }, "ok"},
    });
}

TEST(CoreCreate, ExpressionSize) {
    // The assert pins the combined size at exactly the limits: depth 16 and 64 nodes.
    const X at_limit = deep(14) + wide(48);  // depth 16, 64 nodes
    ASSERT_EQ(at_limit.e.size(), (ExprSize{16, 64}));
    const X too_deep = deep(16);
    const X too_many = wide(65);
    // too_many stays within the depth limit, so it fails on its node count alone.
    ASSERT_LE(too_many.e.size().depth, 16u);
    const char* too_large = "table b: an expression is too large";
    run({
        {"at the limits everywhere",
         [&](Bundle& b) {
             // Every expression slot sits at the limit at the same time and still passes, so each
             // expression is measured separately rather than summed.
             bt(b).only_when = at_limit;
             bt(b).match[0].when = at_limit;
             bt(b).instance = Instance{"unit", at_limit};
             bt(b).fields[0].value = at_limit;
             bt(b).fields[0].only_when = at_limit;
         },
         "ok"},
        {"deep only_when", [&](Bundle& b) { bt(b).only_when = too_deep; }, too_large},
        {"deep instance", [&](Bundle& b) { bt(b).instance = Instance{"unit", too_deep}; }, too_large},
        {"large rule condition", [&](Bundle& b) { bt(b).match[0].when = too_many; }, too_large},
        {"large value", [&](Bundle& b) { bt(b).fields[0].value = too_many; }, too_large},
        {"deep field condition", [&](Bundle& b) { bt(b).fields[0].only_when = too_deep; }, too_large},
        {"deep layout condition gets its own message",
         [&](Bundle& b) { bt(b).layout = layout(0, {lpart("flags", PartType::U8, too_deep)}); },
         "table b: layout part flags: present_when reads fixed positions only"},
        {"deep rate counter gets the rate message",
         [&](Bundle& b) {
             // A counter that is too deep is reported with the general rate message, not the size
             // message.
             Rate r = good_rate();
             r.count = too_deep;
             bt(b).fields[0].rate = r;
         },
         "table b: field power: the rate's counter, time, wraps (above 0) or stop time (at most 60 s) are not right"},
        {"too large comes before an unknown field",
         [&](Bundle& b) {
             // The unknown field is added after the oversized value, and the size fault is still
             // reported first.
             bt(b).fields.push_back(map("nope", 1));
             bt(b).fields[0].value = too_many;
         },
         too_large},
    });
}

TEST(CoreCreate, FieldsLayoutAndWrites) {
    run({
        {"unknown field", [](Bundle& b) { bt(b).fields.push_back(map("Power", 1)); }, "table b: unknown field 'Power'"},
        {"unknown field before the layout and writes",
         [](Bundle& b) {
             // This case stacks three faults: an unknown field, a 33-part layout and a start on a
             // broadcast table. Only the field error comes out, so fields are checked before the
             // layout and writes.
             bt(b).fields.push_back(map("nope", 1));
             bt(b).layout = layout(0, std::vector<LayoutPart>(33, lpart("p", PartType::U8)));
             bt(b).start = frames(1, 1);
         },
         "table b: unknown field 'nope'"},
        {"32 parts", [](Bundle& b) { bt(b).layout = layout(0, std::vector<LayoutPart>(32, lpart("p", PartType::U8))); },
         "ok"},
        {"33 parts", [](Bundle& b) { bt(b).layout = layout(0, std::vector<LayoutPart>(33, lpart("p", PartType::U8))); },
         "table b: a layout has at most 32 parts"},
        {"broadcast start", [](Bundle& b) { bt(b).start = frames(1, 1); }, "table b: start goes with reader: notify"},
        {"broadcast poll", [](Bundle& b) { bt(b).poll = frames(1, 1); }, "table b: poll goes with reader: notify"},
        {"broadcast start to a control point names the reader first",
         [](Bundle& b) { bt(b).start = frames(1, 1, "2ad9"); }, "table b: start goes with reader: notify"},
        {"control point in its full base form, in capitals",
         [](Bundle& b) { nt(b).start = frames(1, 1, "00002AD9-0000-1000-8000-00805F9B34FB"); },
         "table n: start writes to a control point (2ad9): that is control, which MOVRA does not do"},
        {"vendor control point without dashes",
         [](Bundle& b) { nt(b).poll = frames(1, 1, "6E40FEC3B5A3F393E0A9E50E24DCCA9E"); },
         "table n: poll writes to a control point (6e40fec3b5a3f393e0a9e50e24dcca9e): that is control, which MOVRA "
         "does not do"},
        {"the group's service is not compared",
         [](Bundle& b) {
             // Only the characteristic is tested for a control point; putting a control-point id
             // in the service is still accepted.
             Write w = frames(1, 1, "2ad3");
             w.service = "2ad9";
             nt(b).start = w;
         },
         "ok"},
        {"16 frames of 64 bytes", [](Bundle& b) { nt(b).start = frames(16, 64); }, "ok"},
        {"17 frames", [](Bundle& b) { nt(b).start = frames(17, 1); }, "table n: start: 1 to 16 frames of 1 to 64 bytes"},
        {"no frames", [](Bundle& b) { nt(b).poll = frames(0, 1); }, "table n: poll: 1 to 16 frames of 1 to 64 bytes"},
        {"an empty frame",
         [](Bundle& b) {
             nt(b).start = frames(2, 1);
             // Clearing the second frame leaves it at 0 bytes, which fails the 1 to 64 byte rule
             // even though the frame count is fine.
             nt(b).start->frames[1].clear();
         },
         "table n: start: 1 to 16 frames of 1 to 64 bytes"},
        {"65 bytes", [](Bundle& b) { nt(b).start = frames(1, 65); }, "table n: start: 1 to 16 frames of 1 to 64 bytes"},
        {"poll every 199 ms",
         [](Bundle& b) {
             nt(b).poll = frames(1, 1);
             // 199 is one under the 200 ms minimum for poll.
             nt(b).poll->every_ms = 199;
         },
         "table n: poll every_ms must be at least 200"},
        {"poll every 200 ms and start every 0 ms",
         [](Bundle& b) {
             nt(b).poll = frames(1, 1);
             nt(b).poll->every_ms = 200;
             nt(b).start = frames(1, 1);
             // A start interval of 0 is accepted, so the 200 ms minimum applies to poll only.
             nt(b).start->every_ms = 0;
         },
         "ok"},
        {"start is checked before poll",
         [](Bundle& b) {
             // A poll with zero frames is invalid by itself, but the start's control-point error
             // is reported first.
             nt(b).poll = frames(0, 1);
             nt(b).start = frames(1, 1, "2a66");
         },
         "table n: start writes to a control point (2a66): that is control, which MOVRA does not do"},
    });
}

TEST(CoreCreate, RepeatingPartAndWhatExpressionsName) {
    // Builds a layout of a u8 "flags" part followed by a repeating u16le "speed" part, and adds
    // the list field "speeds" reading part 1, the repeating one.
    const auto repeating = [](Bundle& b) {
        bt(b).layout = layout(0, {lpart("flags", PartType::U8), lpart("speed", PartType::U16le, std::nullopt, true)});
        bt(b).fields.push_back(map("speeds", part(1)));
    };
    // The same message covers both a part index beyond the layout and a reference to a rate the
    // field lacks.
    const char* names = "table b: field power reads a part that does not exist, or a rate it does not have";
    const char* rate_wrong =
        "table b: field power: the rate's counter, time, wraps (above 0) or stop time (at most 60 s) are not right";
    const char* list_rule = "table b: field power: a list field reads the repeating part, and only a list field does";
    const char* fixed = "table b: match rules, only_when and instance read fixed positions only";
    run({
        {"a list field over the repeating part", repeating, "ok"},
        {"repeating part not last",
         [](Bundle& b) { bt(b).layout = layout(0, {lpart("a", PartType::U8, std::nullopt, true), lpart("b", PartType::U8)}); },
         "table b: only the last layout part may repeat"},
        {"two repeating parts, one last",
         [](Bundle& b) {
             bt(b).layout = layout(0, {lpart("a", PartType::U8, std::nullopt, true), lpart("b", PartType::U8, std::nullopt, true)});
         },
         "table b: only the last layout part may repeat"},
        {"rate with a value over the repeating part",
         [&](Bundle& b) {
             repeating(b);
             // A power value that reads the repeating part with a rate attached gives the
             // rate-specific message.
             bt(b).fields[0] = map("power", part(1));
             bt(b).fields[0].rate = good_rate();
         },
         "table b: field power: a rate cannot read a repeating part"},
        {"rate with a value over the repeating part and a missing part",
         [&](Bundle& b) {
             repeating(b);
             // part(2) does not exist in the two-part layout, and that naming fault outranks the
             // repeating-part rate fault.
             bt(b).fields[0] = map("power", part(1) + part(2));
             bt(b).fields[0].rate = good_rate();
         },
         names},
        {"a rate's counter may read the repeating part",
         [&](Bundle& b) {
             repeating(b);
             bt(b).fields[0].rate = good_rate();
             // The counter is exempt from the no-repeating-part rule that applies to a rate
             // field's value.
             bt(b).fields[0].rate->count = part(1);
         },
         "ok"},
        {"layout condition naming a part",
         [](Bundle& b) { bt(b).layout = layout(0, {lpart("a", PartType::U8), lpart("b", PartType::U8, part(0))}); },
         "table b: layout part b: present_when reads fixed positions only"},
        {"layout condition naming rate",
         [](Bundle& b) { bt(b).layout = layout(0, {lpart("a", PartType::U8, rate() > 1)}); },
         "table b: layout part a: present_when reads fixed positions only"},
        {"only_when naming a part",
         [](Bundle& b) {
             bt(b).layout = layout(0, {lpart("a", PartType::U8)});
             // With a layout present, part 0 exists, yet only_when may not read parts at all.
             bt(b).only_when = part(0);
         },
         fixed},
        {"instance naming rate", [](Bundle& b) { bt(b).instance = Instance{"unit", rate()}; }, fixed},
        {"rule condition naming a part", [](Bundle& b) { bt(b).match[0].when = part(0) == 1; }, fixed},
        {"wheel is a fixed position",
         [](Bundle& b) {
             // wheel() counts as a fixed position, so all three restricted slots accept it.
             bt(b).only_when = wheel();
             bt(b).instance = Instance{"unit", wheel()};
             bt(b).match[0].when = wheel();
         },
         "ok"},
        {"a part without a layout", [](Bundle& b) { bt(b).fields[0].value = part(0); }, names},
        {"a part past the layout",
         [](Bundle& b) {
             bt(b).layout = layout(0, {lpart("a", PartType::U8)});
             bt(b).fields[0].value = part(1);
         },
         names},
        {"value naming rate without one", [](Bundle& b) { bt(b).fields[0].value = rate(); }, names},
        {"condition naming rate without one", [](Bundle& b) { bt(b).fields[0].only_when = rate() > 0; }, names},
        {"value and condition naming their rate",
         [](Bundle& b) {
             // Both the value and the condition read rate(), and this passes because the field now
             // has a rate.
             bt(b).fields[0] = map_when("power", rate() * wheel(), rate() > 0);
             bt(b).fields[0].rate = good_rate();
         },
         "ok"},
        {"counter naming rate",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             // A counter may not refer to the rate it feeds.
             bt(b).fields[0].rate->count = rate();
         },
         rate_wrong},
        {"time naming a part past the layout",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             // base() has no layout, so part(0) is missing; inside a rate this gets the rate
             // message, not the names message.
             bt(b).fields[0].rate->time = part(0);
         },
         rate_wrong},
        {"count wrap 0",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             bt(b).fields[0].rate->count_wrap = 0;
         },
         rate_wrong},
        {"negative time wrap",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             bt(b).fields[0].rate->time_wrap = -1;
         },
         rate_wrong},
        {"NaN time unit",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             // NaN is rejected as a time unit, while the infinity in a later case is accepted.
             bt(b).fields[0].rate->time_unit = std::nan("");
         },
         rate_wrong},
        {"stop time 60001",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             bt(b).fields[0].rate->stop_ms = 60001;
         },
         rate_wrong},
        {"stop time 60000 or 0, infinite time unit",
         [](Bundle& b) {
             bt(b).fields[0].rate = good_rate();
             bt(b).fields[0].rate->stop_ms = 60000;
             // 60000 ms is exactly the stop-time ceiling, and an infinite time unit passes the
             // rate check.
             bt(b).fields[0].rate->time_unit = std::numeric_limits<double>::infinity();
             nt(b).fields[0].rate = good_rate();
             // A stop time of 0 is accepted on the notify table's rate.
             nt(b).fields[0].rate->stop_ms = 0;
         },
         "ok"},
        {"a list field without a repeating part",
         [](Bundle& b) { bt(b).fields.push_back(map("speeds", u8(0))); },
         "table b: field speeds: a list field reads the repeating part, and only a list field does"},
        {"a decimal field over the repeating part",
         [&](Bundle& b) {
             repeating(b);
             // A non-list field computed from the repeating part breaks the list-field rule.
             bt(b).fields[0] = map("power", part(1) * 2);
         },
         list_rule},
        {"a condition over the repeating part does not make a list field",
         [&](Bundle& b) {
             repeating(b);
             // Only the value makes a field a list reader; a condition over the repeating part
             // leaves power a plain field.
             bt(b).fields[0] = map_when("power", part(0), part(1) > 1);
         },
         "ok"},
    });
}

TEST(CoreCreate, OnlyTheFirstTablesFirstFailure) {
    // Table b has two faults and table n has a third, but only b's first failed check is reported.
    Bundle b = base();
    bt(b).match.clear();
    bt(b).fields.push_back(map("nope", 1));
    nt(b).notify.reset();
    EXPECT_EQ(verdict(b), "table b: no match rule");

    // A table passes or fails on its own: a later table's fault is found after an earlier one passes.
    Bundle c = base();
    // Once table b passes, table n's missing target is found.
    nt(c).notify.reset();
    EXPECT_EQ(verdict(c), "table n: a notify table says which characteristic it reads");
}

TEST(CheckedBundle, FreshCoresShareTheBundleAndNothingElse) {
    // The bundle is checked once; both cores then build from the same checked result without
    // checking again.
    auto checked = CheckedBundle::create(base());
    ASSERT_TRUE(checked);
    Core first(*checked);
    Core second(*checked);
    // Both cores point to the same bundle object, and it still equals a freshly built base.
    EXPECT_EQ(&first.bundle(), &second.bundle());
    EXPECT_EQ(first.bundle(), base());

    const AdvertInput heard = advert("AA", bytes("0100 07"), 10, "x", {"1826"});
    const Events events = first.on_advertisement(heard);
    ASSERT_EQ(events.size(), 3u);  // the broadcast source appears with its values; the notify source appears
    // Only the first core marks the notify source as used, which leaves the second core's state
    // untouched.
    ASSERT_TRUE(first.use_source("n:AA", 10));
    EXPECT_TRUE(second.sources().empty());
    EXPECT_TRUE(second.used().empty());
    // The second core hears the device for the first time: the same events as the first core gave.
    EXPECT_EQ(texts(second.on_advertisement(heard)), texts(events));
    EXPECT_EQ(first.used(), std::vector<std::string>{"n:AA"});
    EXPECT_TRUE(second.used().empty());

    // CheckedBundle::create applies the same version rule and message as Core::create.
    EXPECT_EQ(CheckedBundle::create(Bundle{{}, {}, 2}).error(), "bundle version 2 is not supported (this core reads 1)");
}

}  // namespace
}  // namespace movra::core
