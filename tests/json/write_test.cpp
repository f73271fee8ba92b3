#include "json/write.hpp"

#include <algorithm>
#include <limits>

#include <gtest/gtest.h>

#include "json/parser.hpp"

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
        // Bytes that are not UTF-8 (a file's name): each maximal run that could not begin a
        // sequence one U+FFFD, escapes around them kept.
        {"r\xff\xfe.jsonl", "\"r\xEF\xBF\xBD\xEF\xBF\xBD.jsonl\""},
        {"\xe2\x80\"x\xf0\x9f\x98", "\"\xEF\xBF\xBD\\\"x\xEF\xBF\xBD\""},
        {"\xc0\xaf\xed\xa0\x80\xc3\xa9\x80\n", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\\n\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(parse(out)) << out;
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

TEST(Write, InsertionOrderObjectsRenderAsBuilt) {
    Object o(Object::Order::Insertion);
    o.set("type", "packet").set("t", 0u).set("kind", "adv").set("t", 5u);
    EXPECT_EQ(to_text(Value(o)), "{\"type\":\"packet\",\"t\":5,\"kind\":\"adv\"}");
}

// A value written once and kept as its text is written again exactly as the value itself would be,
// wherever it stands, its keys still in byte order.
TEST(Write, AWrittenValueIsCopiedAsTheValueWouldBeWritten) {
    Object insertion(Object::Order::Insertion);
    insertion.set("z", 1).set("a", "\"");
    const Value cases[] = {
        Value(nullptr),
        Value("a \"quoted\"\n text"),
        Value(1.5e-6),
        Value(object({{"b", 1}, {"a", Array{Value(2), Value(object({{"y", true}, {"x", nullptr}}))}}})),
        Value(insertion),
        Value(Array{}),
    };
    for (const Value& value : cases) {
        const std::string direct = to_text(value);
        const Written written(value);
        EXPECT_EQ(written.text(), direct);
        EXPECT_EQ(to_text(Value(written)), direct);
        // Inside what is written around it: in an array, as a member among others in key order.
        EXPECT_EQ(to_text(Value(Array{Value(written), Value(written)})), "[" + direct + "," + direct + "]");
        EXPECT_EQ(to_text(Value(object({{"z", 0}, {"m", written}, {"a", 0}}))),
                  "{\"a\":0,\"m\":" + direct + ",\"z\":0}");
    }
    // A copy shares the text, and compares by it.
    const Written one(Value(object({{"k", 1}})));
    const Written copy = one;
    EXPECT_EQ(&copy.text(), &one.text());
    EXPECT_EQ(Value(copy), Value(Written(Value(object({{"k", 1}})))));
    EXPECT_NE(Value(one), Value(object({{"k", 1}})));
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
    Object kept(Object::Order::Insertion);
    kept.set("y", 2).set("x", 1);
    EXPECT_NE(kept, object({{"x", 1}, {"y", 2}}));
}


// Past a few members an object finds its keys through an index: every key set, replaced, repeated
// by the reader or copied with the object is found as a small object finds it.
TEST(Value, LargeObjectsFindEveryKeyAsSmallOnesDo) {
    for (const std::size_t count : {std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{1000}}) {
        SCOPED_TRACE(count);
        Object o(Object::Order::Insertion);
        // Keys in an order that is not their byte order; every third one set twice.
        for (std::size_t i = 0; i < count; ++i) o.set("k" + std::to_string((i * 7919) % count), i);
        for (std::size_t i = 0; i < count; i += 3) o.set("k" + std::to_string((i * 7919) % count), i + count);
        o.push(Member{"k0", Value("last")});
        const Object copy = o;
        for (const Object* each : std::initializer_list<const Object*>{&o, &copy}) {
            EXPECT_EQ(each->members().size(), count + 1);
            for (std::size_t i = 1; i < count; ++i) {
                const Value* v = each->find("k" + std::to_string((i * 7919) % count));
                ASSERT_NE(v, nullptr) << i;
                EXPECT_EQ(*v, Value(i % 3 == 0 ? i + count : i)) << i;
            }
            EXPECT_EQ(*each->find("k0"), Value("last"));
            EXPECT_EQ(each->find("k"), nullptr);
        }
        // Each key in its first place; the one pushed again last.
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(o.members()[i].key, "k" + std::to_string((i * 7919) % count));
        Object sorted;
        for (const Member& m : o.members()) sorted.set(m.key, m.value);
        EXPECT_EQ(sorted.size(), count);
        const std::vector<const Member*> rendered = sorted.rendered();
        EXPECT_TRUE(std::is_sorted(rendered.begin(), rendered.end(), [](auto* a, auto* b) { return a->key < b->key; }));
    }
}

}  // namespace
}  // namespace movra::json
