/*
 * Tests how a loaded YAML node becomes a Value, and how a Value is turned back into text or a
 * node. Each test parses text with load_document and converts it with to_value. It then checks
 * scalar resolution, the order and kinds of mapping keys, and rejection of duplicate keys. It also
 * checks yaml_scalar_text, describe, and a to_node then to_value round trip.
 */
#include "yaml/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace movra::yaml {
namespace {

Value str(std::string s) { return Value{std::move(s)}; }
Value u(std::uint64_t v) { return Value{v}; }

// Both failures are reported without stopping the test, and a default Value is returned so the
// loops keep running. That default Value equals the null that "~" resolves to.
Value value_of(std::string_view text) {
    auto doc = load_document(text);
    EXPECT_TRUE(doc) << text;
    if (!doc) return {};
    auto v = to_value(**doc);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value{};
}

TEST(YamlValue, ResolvesScalarsByKind) {
    const double inf = std::numeric_limits<double>::infinity();
    // Value has its own equality, so the loop can compare each resolved Value with EXPECT_EQ.
    struct Case {
        std::string text;
        Value value;
    };
    // Non-negative integers become uint64 and negative ones int64, so "-0" gives unsigned 0. Past
    // 64 bits a number becomes a float. An exponent past the double range gives infinity, or 0.0
    // for 1e-400. Quotes or !!str keep digits as text.
    const Case cases[] = {
        {"~", Value{}},
        {"null", Value{}},
        {"NULL", Value{}},
        {"''", str("")},
        {"true", Value{true}},
        {"False", Value{false}},
        {"yes", str("yes")},
        {"150", u(150)},
        {"+7", u(7)},
        {"-1", Value{std::int64_t{-1}}},
        {"-0", u(0)},
        {"0x1F", u(31)},
        {"0o17", u(15)},
        {"18446744073709551615", u(18446744073709551615u)},
        {"-9223372036854775808", Value{std::numeric_limits<std::int64_t>::min()}},
        {"18446744073709551616", Value{18446744073709551616.0}},  // past 64 bits: a float
        {"1.0", Value{1.0}},
        {".5", Value{0.5}},
        {"-2.5e3", Value{-2500.0}},
        {"1e400", Value{inf}},
        {"-1e400", Value{-inf}},
        {"1e-400", Value{0.0}},
        {".inf", Value{inf}},
        {"-.Inf", Value{-inf}},
        {"'150'", str("150")},
        {"\"true\"", str("true")},
        {"!!str 150", str("150")},
        {"!!int 150", u(150)},
        {"0x", str("0x")},
        {"1.2.3", str("1.2.3")},
        {"u16le[2] / 10", str("u16le[2] / 10")},
        {"|\n  150\n", str("150\n")},
    };
    for (const auto& c : cases) EXPECT_EQ(value_of(c.text), c.value) << c.text;
    // NaN never compares equal, even to itself, so it is checked with isnan and not in the table.
    EXPECT_TRUE(std::isnan(std::get<double>(value_of(".nan").data)));
}

TEST(YamlValue, KeepsOrderKeyKindsAndTags) {
    // Keys stay in source order and keep their resolved kind, so the number 5 and the sequence [k]
    // are both keys.
    Value v = value_of("b: 1\na: [x, 2.5]\n5: !unit 3\n? [k]\n: ~\n");
    const Mapping* m = v.as_mapping();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 4u);
    EXPECT_EQ((*m)[0].key, str("b"));
    EXPECT_EQ((*m)[1].value, (Value{Sequence{str("x"), Value{2.5}}}));
    EXPECT_EQ((*m)[2].key, u(5));
    EXPECT_EQ((*m)[2].value, (Value{Tagged{"!unit", Box<Value>(u(3))}}));
    EXPECT_EQ((*m)[2].value.untagged(), u(3));
    EXPECT_EQ((*m)[3].key, (Value{Sequence{str("k")}}));
    // find returns a pointer into the mapping itself.
    EXPECT_EQ(v.find("a"), &(*m)[1].value);
    EXPECT_EQ(v.find("5"), nullptr);  // the key 5 is a number, not a text
}

TEST(YamlValue, RefusesRepeatedKeysOfAnyKind) {
    struct Case {
        std::string text, message;
    };
    // Keys are compared after resolution: 5 and 0x5 are both the number 5, and the two quoted
    // forms are the same text. The message shows the key escaped and gives the position of the
    // second occurrence.
    const Case cases[] = {
        {"power: 1\npower: 2\n", "duplicate entry with key \"power\" at line 2 column 1"},
        {"5: a\n0x5: b\n", "duplicate entry with key 5 at line 2 column 1"},
        {"x:\n  'a\"b': 1\n  \"a\\\"b\": 2\n", "duplicate entry with key \"a\\\"b\" at line 3 column 3"},
    };
    for (const auto& c : cases) {
        auto doc = load_document(c.text);
        ASSERT_TRUE(doc);
        auto v = to_value(**doc);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.message);
    }
    // The same digits as a number and as a text are two keys.
    auto doc = load_document("5: a\n'5': b\n");
    EXPECT_TRUE(to_value(**doc));
}

TEST(YamlValue, ScalarTextOfEachKind) {
    struct Case {
        std::string text;
        std::optional<std::string> expr;
    };
    // Hex is written back in decimal, 0x1F as 31. A float always shows a point or an exponent, so
    // "2." gives "2.0" and 1e15 is written out in full while 1e16 is not. Booleans, null,
    // collections and tagged values give no text.
    const Case cases[] = {
        {"u16le[2] / 10", "u16le[2] / 10"},
        {"'1.50'", "1.50"},
        {"150", "150"},
        {"-3", "-3"},
        {"0x1F", "31"},
        {"1.0", "1.0"},
        {"0.5", "0.5"},
        {"2.", "2.0"},
        {"0.0", "0.0"},
        {"-0.0", "-0.0"},
        {"0.0009765625", "0.0009765625"},
        {"1e16", "1e16"},
        {"1.5e-7", "1.5e-7"},
        {"123456789e10", "1.23456789e18"},
        {"1e15", "1000000000000000.0"},
        {"0.00001", "0.00001"},
        {".nan", ".nan"},
        {".inf", ".inf"},
        {"-.inf", "-.inf"},
        {"true", std::nullopt},
        {"~", std::nullopt},
        {"[1]", std::nullopt},
        {"{a: 1}", std::nullopt},
        {"!unit 5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_scalar_text(value_of(c.text)), c.expr) << c.text;
}

TEST(YamlValue, DescribesFoundValues) {
    struct Case {
        std::string text, found;
    };
    // Text is shown in double quotes with the inner quote escaped, and numbers are shown in
    // backticks. A float keeps ".0", and 1e16 is written out here, unlike in yaml_scalar_text.
    const Case cases[] = {
        {"'a\"b'", "string \"a\\\"b\""},
        {"7", "integer `7`"},
        {"-7", "integer `-7`"},
        {"1.5", "floating point `1.5`"},
        {"3.0", "floating point `3.0`"},
        {"1e16", "floating point `10000000000000000.0`"},
        {".nan", "floating point `NaN`"},
        {"false", "boolean `false`"},
        {"~", "unit value"},
        {"[1]", "sequence"},
        {"{a: 1}", "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(value_of(c.text)), c.found) << c.text;
}

TEST(YamlValue, NodesOfValuesReadBackTheSame) {
    // The list covers signed and unsigned integers, floats, infinity, quoted digits, a boolean,
    // null and a tag, so each kind must survive the round trip.
    Value v = value_of("a: [1, -2, 0.1, 1e300, .inf, '7', true, ~, !t x]\n");
    EXPECT_EQ(to_value(*to_node(v)), v);
}

}  // namespace
}  // namespace movra::yaml
