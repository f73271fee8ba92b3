#include "json/write.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace movra::json {
namespace {

TEST(Write, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"power=150\tx\x01y", "\"power=150\\tx\\u0001y\""},
        {"/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80", "\"/ \x7f caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Write, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(to_text(Value(Array{Value(0), Value(-61), Value(18446744073709551615ull),
                                  Value(std::numeric_limits<std::int64_t>::min()), Value(150.0), Value(0.25),
                                  Value(1e16), Value(1.5e-6), Value(-0.0), Value(inf),
                                  Value(std::numeric_limits<double>::quiet_NaN())})),
              "[0,-61,18446744073709551615,-9223372036854775808,150.0,0.25,1e+16,1.5e-6,-0.0,null,null]");
}

TEST(Write, SortedObjectsRenderByKeyBytesOnceEach) {
    Object o;
    o.set("b", 1).set("a", 2).set("B", 3).set("\xC3\xA9", 4).set("ab", 5).set("a", 6);
    o.push(Member{"b", Value(7)});
    EXPECT_EQ(to_text(Value(o)), "{\"B\":3,\"a\":6,\"ab\":5,\"b\":7,\"\xC3\xA9\":4}");
    EXPECT_EQ(to_text(Value(object({{"type", "note"}, {"t", 5}, {"values", Object{}}}))),
              "{\"t\":5,\"type\":\"note\",\"values\":{}}");
}

TEST(Write, KeptObjectsRenderAsBuilt) {
    Object o(Object::Order::Kept);
    o.set("type", "packet").set("t", 0u).set("kind", "adv").set("t", 5u);
    EXPECT_EQ(to_text(Value(o)), "{\"type\":\"packet\",\"t\":5,\"kind\":\"adv\"}");
}

TEST(Value, IntegersOfEitherSignednessCompareByValue) {
    EXPECT_EQ(Value(5), Value(5u));
    EXPECT_EQ(Value(5L), Value(std::uint64_t{5}));
    EXPECT_EQ(Value(5).type(), Value::Type::UInt);
    EXPECT_EQ(Value(-5).type(), Value::Type::Int);
    EXPECT_NE(Value(5), Value(5.0));
    EXPECT_EQ(Value(-5).as_number(), -5.0);
    Value spanned(1);
    spanned.span = Span{3, 4};
    EXPECT_EQ(spanned, Value(1));
}

TEST(Value, ObjectsFindTheLastAndCompareAsRendered) {
    Object o;
    o.push(Member{"a", Value(1)});
    o.push(Member{"a", Value(2)});
    EXPECT_EQ(*o.find("a"), Value(2));
    EXPECT_EQ(o.find("b"), nullptr);
    o.set("a", 3);
    EXPECT_EQ(o.members()[0].value, Value(1));
    EXPECT_EQ(o.members()[1].value, Value(3));
    EXPECT_EQ(object({{"x", 1}, {"y", 2}}), object({{"y", 2}, {"x", 1}}));
    EXPECT_NE(object({{"x", 1}}), object({{"x", 2}}));
    Object kept(Object::Order::Kept);
    kept.set("y", 2).set("x", 1);
    EXPECT_NE(kept, object({{"x", 1}, {"y", 2}}));
}

}  // namespace
}  // namespace movra::json
