// Field decoding: layout placement, the repeating part, rates, rounding and value kinds.

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/write.hpp"

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Decodes one payload with fresh rate memories; "values" as JSON text and the out-of-range keys.
struct Result {
    // JSON text of the decoded values; the expected texts list keys alphabetically, whatever order
    // the mappings come in.
    std::string values;
    // Keys whose value fell outside the field's bounds, in the order decode_fields reported them.
    std::vector<std::string> out_of_range;
};

// Without rates, each call starts from one fresh RateState per table mapping, so a rate sees only
// a first sample and yields nothing; rate tests pass their own vector to carry the memory from
// call to call. The wheel input is fixed at 2105, which the "wheel" field further down shows as
// 2.105.
Result decode(const std::vector<FieldDef>& fields, const Table& table, std::string_view payload_hex,
              std::vector<RateState>* rates = nullptr, std::uint64_t t = 0) {
    std::vector<RateState> fresh(table.fields.size());
    Decoded d = decode_fields(fields, table, bytes(payload_hex), rates ? *rates : fresh, t, 2105);
    json::Object o;
    for (const auto& [k, v] : d.values) o.set(k, v);
    return {json::to_text(json::Value(std::move(o))), d.out_of_range};
}

TEST(DecodeFields, AnAbsentPartTakesNoRoom) {
    Table t = broadcast("t", company(1), {map("speed", part(1)), map("cadence", part(2))});
    // Byte 0 holds flags; speed is present only when bit 0 is set, and cadence follows whatever
    // parts came before it.
    t.layout = layout(0, {lpart("flags", PartType::U8), lpart("speed", PartType::U16le, u8(0) & 1),
                          lpart("cadence", PartType::U16le)});
    const std::vector<FieldDef> fields = {field("speed"), field("cadence")};
    // Flag byte 00: speed is absent and takes no bytes, so cadence reads 0a00 at byte 1 as 10.
    EXPECT_EQ(decode(fields, t, "00 0a00 0b00").values, R"({"cadence":10})");
    // Flag 01: speed takes bytes 1 and 2 (10) and pushes cadence to bytes 3 and 4 (0x0b = 11).
    EXPECT_EQ(decode(fields, t, "01 0a00 0b00").values, R"({"cadence":11,"speed":10})");
    // Past the end, wholly or in part: in neither collection.
    const Result r = decode(fields, t, "01 0a00 0b");
    // Cadence needs bytes 3 and 4, but only byte 3 is there.
    EXPECT_EQ(r.values, R"({"speed":10})");
    EXPECT_TRUE(r.out_of_range.empty());
}

TEST(DecodeFields, PartConditionsAndLayoutStart) {
    const std::vector<FieldDef> fields = {field("a"), field("b")};
    struct Case {
        const char* what;
        X when;
        const char* want;
    };
    // A part is present when its condition has a nonzero value, and NaN counts as nonzero; a read
    // past the payload (u8 at 99) gives no value and makes the part absent, as zero does.
    const Case cases[] = {
        {"NaN makes a part present", num(std::nan("")), R"({"a":2,"b":3})"},
        {"NaN from arithmetic", num(std::numeric_limits<double>::infinity()) - std::numeric_limits<double>::infinity(),
         R"({"a":2,"b":3})"},
        {"no value makes it absent", u8(99), R"({"b":2})"},
        {"zero makes it absent", num(0), R"({"b":2})"},
    };
    for (const auto& c : cases) {
        Table t = broadcast("t", company(1), {map("a", part(0)), map("b", part(1))});
        // Layout start 1 skips byte 01, so a present "a" reads 02 and "b" reads 03; with "a"
        // absent, "b" moves up to read 02.
        t.layout = layout(1, {lpart("a", PartType::U8, c.when), lpart("b", PartType::U8)});
        EXPECT_EQ(decode(fields, t, "01 02 03").values, c.want) << c.what;
    }
}

TEST(DecodeFields, ListOverTheRepeatingPart) {
    const std::vector<FieldDef> fields = {field("speeds", FieldType::List, 0, 0, 1000),
                                          field("halves", FieldType::List, 1, 0, 1000), field("flags")};
    Table t = broadcast("t", company(1),
                        {map("speeds", part(1)), map_when("halves", part(1) / 2, part(1) != 2), map("flags", part(0))});
    t.layout = layout(0, {lpart("flags", PartType::U16le), lpart("speed", PartType::U16le, std::nullopt, true)});

    struct Case {
        const char* what;
        std::string payload;
        const char* want;
    };
    std::string forty = "0000";
    for (int i = 1; i <= 19; ++i) forty += fmt::format("{:02x}00", i);
    // In "forty", speeds stops at 16 elements and halves has 15, because the cap is taken on the
    // part's elements before the condition drops element 2, so 17/2 never appears. In "close up",
    // e907 is 2025, past the bound 1000 in both lists (1012.5 when halved); it is dropped without
    // reaching out_of_range and the rest close up. A list left empty gives no key at all.
    const Case cases[] = {
        {"an odd trailing byte does not count", "0000 0100 0200 0300 ff",
         R"({"flags":0,"halves":[0.5,1.5],"speeds":[1,2,3]})"},
        {"at most 16 elements", forty,
         R"({"flags":0,"halves":[0.5,1.5,2.0,2.5,3.0,3.5,4.0,4.5,5.0,5.5,6.0,6.5,7.0,7.5,8.0],)"
         R"("speeds":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})"},
        {"no room for an element", "0000", R"({"flags":0})"},
        {"out-of-range elements close up", "0000 0100 e907 0300", R"({"flags":0,"halves":[0.5,1.5],"speeds":[1,3]})"},
        {"every element dropped", "0000 e907", R"({"flags":0})"},
    };
    for (const auto& c : cases) {
        const Result r = decode(fields, t, c.payload);
        EXPECT_EQ(r.values, c.want) << c.what;
        EXPECT_TRUE(r.out_of_range.empty()) << c.what;
    }

    // An absent repeating part has no elements.
    t.layout->parts[1].when = X(u8(0) == 1);
    // Byte 0 is 00, so u8(0) == 1 fails and the whole list is gone.
    EXPECT_EQ(decode(fields, t, "0000 0100 0200").values, R"({"flags":0})");
}

TEST(DecodeFields, RangeRoundingAndValueKinds) {
    const double nan = std::nan("");
    const std::vector<FieldDef> fields = {
        field("int", FieldType::Int, 0, -5, 5),       field("dec0", FieldType::Decimal, 0, -5, 5),
        field("dec2", FieldType::Decimal, 2, -5, 5), field("nanmin", FieldType::Int, 0, nan, nan),
        field("wheel", FieldType::Decimal, 3, 0, 5),
    };
    Table t = broadcast("t", company(1),
                        {map("int", i8(0)), map("dec0", i8(0) / 2), map("dec2", i8(0) / 3), map("nanmin", i8(0)),
                         map("wheel", wheel())});
    struct Case {
        const char* payload;
        const char* values;
        std::vector<std::string> out_of_range;
    };
    // Bounds apply to the rounded value: 0b (11) gives dec0 5.5, which rounds to 6 and is out of
    // range, while dec2's 11/3 rounds to 3.67 and stays in. Decimal at 0 places is written as an
    // integer (2), at 2 places as a float (1.0). In every case here nanmin, with NaN bounds, is
    // never out of range.
    const Case cases[] = {
        {"05", R"({"dec0":3,"dec2":1.67,"int":5,"nanmin":5,"wheel":2.105})", {}},
        {"fb", R"({"dec0":-3,"dec2":-1.67,"int":-5,"nanmin":-5,"wheel":2.105})", {}},
        {"03", R"({"dec0":2,"dec2":1.0,"int":3,"nanmin":3,"wheel":2.105})", {}},
        {"06", R"({"dec0":3,"dec2":2.0,"nanmin":6,"wheel":2.105})", {"int"}},
        {"0b", R"({"dec2":3.67,"nanmin":11,"wheel":2.105})", {"int", "dec0"}},
        {"f0", R"({"nanmin":-16,"wheel":2.105})", {"int", "dec0", "dec2"}},
    };
    for (const auto& c : cases) {
        const Result r = decode(fields, t, c.payload);
        EXPECT_EQ(r.values, c.values) << c.payload;
        EXPECT_EQ(r.out_of_range, c.out_of_range) << c.payload;
    }
}

TEST(DecodeFields, ALaterMappingOfTheSameKeyReplacesTheEarlier) {
    const std::vector<FieldDef> fields = {field("p", FieldType::Int, 0, 0, 100)};
    Table t = broadcast("t", company(1), {map("p", u8(0)), map("p", u8(1))});
    // 05 then c8 (200): the second mapping's out-of-range outcome wipes the first's 5.
    Result r = decode(fields, t, "05 c8");
    EXPECT_EQ(r.values, "{}");
    EXPECT_EQ(r.out_of_range, std::vector<std::string>{"p"});
    // c8 then 05: the later in-range 5 also clears the earlier out-of-range key.
    r = decode(fields, t, "c8 05");
    EXPECT_EQ(r.values, R"({"p":5})");
    EXPECT_TRUE(r.out_of_range.empty());
    r = decode(fields, t, "c8");  // the later mapping yields nothing: the earlier outcome stands
    EXPECT_EQ(r.out_of_range, std::vector<std::string>{"p"});
}

TEST(RoundDecimals, HalvesAwayFromZeroUpToFourPlaces) {
    struct Case {
        double x;
        std::uint8_t decimals;
        double want;
    };
    // Places are capped at four, so 12.3456789 asked at seven comes out as 12.3457.
    const Case cases[] = {
        {2.5, 0, 3},        {-2.5, 0, -3},          {1.25, 1, 1.3},     {-1.25, 1, -1.3},
        {12.3456789, 7, 12.3457}, {8.99e11, 4, 8.99e11}, {0.0, 2, 0.0},  {-0.4, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(round_decimals(c.x, c.decimals), c.want) << c.x << " at " << int(c.decimals);
    // 9e11 scaled by 10^4 is 9e15 and gives NaN, while 8.99e11 (8.99e15 scaled) above survives;
    // infinity and NaN give NaN too.
    for (double x : {9e11, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_TRUE(std::isnan(round_decimals(x, 4))) << x;
    // -9e15 at no places is NaN as well, so the limit holds for both signs.
    EXPECT_TRUE(std::isnan(round_decimals(-9e15, 0)));
}

TEST(FieldJsonValue, IntegerOrFloat) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        FieldType type;
        std::uint8_t decimals;
        json::Value want;
    };
    // Int is an integer at any decimals and truncates (-2.7 gives -2); Decimal is an integer only
    // at 0 places; List is a float. NaN as Int gives 0, values beyond range clamp to the 64-bit
    // limits, and an infinite Decimal at 1 place becomes null.
    const Case cases[] = {
        {3, FieldType::Decimal, 2, json::Value(3.0)},
        {3, FieldType::Decimal, 0, json::Value(3LL)},
        {3, FieldType::Int, 0, json::Value(3LL)},
        {3, FieldType::Int, 2, json::Value(3LL)},
        {3, FieldType::List, 1, json::Value(3.0)},
        {inf, FieldType::Decimal, 1, json::Value(nullptr)},
        {std::nan(""), FieldType::Int, 0, json::Value(0LL)},
        {-2.7, FieldType::Int, 0, json::Value(-2LL)},
        {1e300, FieldType::Int, 0, json::Value(9223372036854775807LL)},
        {-inf, FieldType::Decimal, 0, json::Value(std::numeric_limits<long long>::min())},
    };
    for (const auto& c : cases) {
        const json::Value v = field_json_value(c.x, c.type, c.decimals);
        EXPECT_EQ(v, c.want) << c.x;
        // The kind is checked on its own as well as the value.
        EXPECT_EQ(v.is_float(), c.want.is_float()) << c.x;
    }
}

// A counter (u16le at 0) and its event time (u16le at 2) in 1/1024 s, wrapping at 65536.
class RateFixture : public ::testing::Test {
protected:
    std::vector<FieldDef> fields = {field("rpm", FieldType::Decimal, 4, 0, 1e6)};
    Table table;
    std::vector<RateState> rates{1};

    void SetUp() override {
        table = broadcast("t", company(1), {map("rpm", rate())});
        // Stop time 3000 ms. The value is counts per second: one count over 1024 ticks is 1.0.
        table.fields[0].rate = Rate{u16le(0), u16le(2), 65536, 65536, 1.0 / 1024, 3000};
    }
    // t is the packet time in ms; byte 4 is a flag that only_when reads in one test. The fixture's
    // rates vector keeps the memory across calls within a test.
    std::string at(std::uint64_t t, unsigned count, unsigned time, int flag = 1) {
        const auto payload = fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}", count & 0xff, count >> 8, time & 0xff,
                                         time >> 8, flag);
        return decode(fields, table, payload, &rates, t).values;
    }
};

TEST_F(RateFixture, FirstSampleYieldsNothingThenRatesAcrossWraps) {
    EXPECT_EQ(at(0, 100, 1000), "{}");
    EXPECT_EQ(at(1000, 101, 2024), R"({"rpm":1.0})");
    EXPECT_EQ(at(2000, 65535, 65000), R"({"rpm":1063.9675})");  // 65434 over 61.5 s
    EXPECT_EQ(at(3000, 1, 1000), R"({"rpm":1.3333})");       // 2 over 1536 ticks, both wrapped
}

TEST_F(RateFixture, StopTimeAfterTheLastAdvancingSample) {
    EXPECT_EQ(at(0, 0, 0), "{}");
    EXPECT_EQ(at(1000, 10, 1024), R"({"rpm":10.0})");
    EXPECT_EQ(at(2000, 10, 1024), R"({"rpm":10.0})");
    // Count moved to 11 but time stood at 1024, so no new rate is taken and 10.0 holds; this
    // sample does not count as an advance.
    EXPECT_EQ(at(3999, 11, 1024), R"({"rpm":10.0})");
    EXPECT_EQ(at(500, 10, 1024), R"({"rpm":10.0})") << "a time below the last sample's counts as 0 elapsed";
    // 3000 ms after the last advancing sample at 1000, the rate falls to 0.0.
    EXPECT_EQ(at(4000, 10, 1024), R"({"rpm":0.0})");
    EXPECT_EQ(at(4500, 10, 1024), R"({"rpm":0.0})");
    // 12 - 10 = 2 counts over 2048 - 1024 ticks, from the sample at 1000, not the one at 3999.
    EXPECT_EQ(at(5000, 12, 2048), R"({"rpm":2.0})") << "measured over the whole interval since the last advance";
}

TEST_F(RateFixture, TimeThatNeverMovedYieldsNothingUntilTheStopTime) {
    EXPECT_EQ(at(0, 5, 7), "{}");
    EXPECT_EQ(at(2999, 6, 7), "{}");
    // With no rate yet, the stop time counts from the first sample at 0.
    EXPECT_EQ(at(3000, 6, 7), R"({"rpm":0.0})");
}

TEST_F(RateFixture, ARejectedPacketStillAdvancesTheRate) {
    table.fields[0].only_when = X(u8(4));
    EXPECT_EQ(at(0, 0, 0), "{}");
    EXPECT_EQ(at(1000, 10, 1024, 0), "{}");
    // Measured from the rejected packet's (10, 1024): 2 counts over one second; from (0, 0) it
    // would be 12 over two seconds, 6.0.
    EXPECT_EQ(at(2000, 12, 2048), R"({"rpm":2.0})");
}

TEST_F(RateFixture, MissingCountOrTimeLeavesTheMemory) {
    EXPECT_EQ(at(0, 0, 0), "{}");
    EXPECT_EQ(decode(fields, table, "0a00", &rates, 500).values, "{}");  // no time: nothing stored
    // Measured from the sample at 0: 10 counts over 1024 ticks, because the two-byte packet stored
    // nothing.
    EXPECT_EQ(at(1000, 10, 1024), R"({"rpm":10.0})");
}

}  // namespace
}  // namespace movra::core
