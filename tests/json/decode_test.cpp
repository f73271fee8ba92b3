/*
 * Checks the record decoder on a small record type, Rec, which has a nested Inner list, a map,
 * optionals and an enumeration, all built by rec_reader. Text reaches the reader in two ways.
 * decode() reads straight from text, and its messages carry a line and column. parse() followed by
 * a direct call of the reader on the kept Value gives messages without a position and sometimes
 * with other wording. A record is accepted either as an object with named members in any order or
 * as an array whose elements follow the field order.
 */
#include "json/decode.hpp"

#include <gtest/gtest.h>

namespace movra::json {
namespace {

// Read through enumeration(), either from its name as a string, such as "adv", or from a map whose
// single key is that name, such as {"adv":null}.
enum class Kind { Adv, Notify, Read };

struct Inner {
    std::string uuid;
    std::vector<std::string> properties;
};

// The field order in rec_reader is also the element order when a Rec is read from an array. Its
// seven fields give the "with 7 elements" wording in the length messages.
struct Rec {
    std::string name;
    std::uint16_t port = 0;
    std::optional<bool> flag;
    bool overwrite = false;
    std::vector<Inner> items;
    std::map<std::string, double> values;
    std::optional<Kind> kind;
};

// Built on the first call in a function-local static and returned by reference, so each caller
// gets the same Record.
const Record<Inner>& inner_record() {
    static const Record<Inner> r{"struct Inner",
                                 {field("uuid", &Inner::uuid), field("properties", &Inner::properties)}};
    return r;
}

// The tests find name and port required. flag and kind, held in std::optional, may be left out or
// given as null. The three fields marked Optional may be left out, but null is still refused for
// them: overwrite:null fails as a null where a boolean was expected.
Read<Rec> rec_reader() {
    return record_reader(Record<Rec>{
        "struct Rec",
        {
            field("name", &Rec::name),
            field("port", &Rec::port),
            field("flag", &Rec::flag),
            field("overwrite", &Rec::overwrite, Presence::Optional),
            field("items", &Rec::items, list(record_reader(inner_record())), Presence::Optional),
            field("values", &Rec::values, Presence::Optional),
            field("kind", &Rec::kind,
                  maybe(enumeration<Kind>({{"adv", Kind::Adv}, {"notify", Kind::Notify}, {"read", Kind::Read}}))),
        }});
}

// Reduces a decode to "ok" or the full message text with its position, so each case is a single
// string comparison.
std::string decode_outcome(std::string_view text) {
    auto r = decode(text, rec_reader());
    if (!r) return r.error().text();
    return "ok";
}

// Straight from text: each message where a reader going through the text would stop.
TEST(Decode, MessagesWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // As these cases show, a missing field is placed at the closing brace ({"port":1} gives column
    // 10), a duplicate at the end of the repeated key and any white space after it (column 18, or
    // 20 with a space), a bad scalar at its last byte, and a container of the wrong kind just
    // before its opening bracket. Unknown members such as zzz and Name are skipped, because the
    // match is exact. An array may stop once the remaining fields may be absent: ["a",1] is read,
    // but ["a"] is not.
    const Case cases[] = {
        {R"({"name":"a","port":1})", "ok"},
        {R"(["a",1])", "ok"},
        {R"({"zzz":[1,{"q":2}],"name":"a","port":1,"Name":5})", "ok"},
        {R"({"name":"a","port":1,"flag":null,"kind":null})", "ok"},
        {R"({"port":1})", "missing field `name` at line 1 column 10"},
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({"name":"a"})", "missing field `port` at line 1 column 12"},
        {R"({"name":"a","name":"b","port":1})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a", "name" :"b","port":1})", "duplicate field `name` at line 1 column 20"},
        {R"({"name":"a","port":1,"flag":null,"flag":true})", "duplicate field `flag` at line 1 column 39"},
        {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
        {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 21"},
        {R"({"name":"a","port":5.0})", "invalid type: floating point `5.0`, expected u16 at line 1 column 22"},
        {R"({"name":5,"port":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":{},"port":1})", "invalid type: map, expected a string at line 1 column 8"},
        {R"({"name":"a","port":"x\"y"})", "invalid type: string \"x\\\"y\", expected u16 at line 1 column 25"},
        {R"({"name":"a","port":1,"overwrite":null})",
         "invalid type: null, expected a boolean at line 1 column 37"},
        {R"({"name":"a","port":1,"items":5})", "invalid type: integer `5`, expected a sequence at line 1 column 30"},
        {R"({"name":"a","port":1,"items":[5]})",
         "invalid type: integer `5`, expected struct Inner at line 1 column 31"},
        {R"({"name":"a","port":1,"items":[["u"]]})",
         "invalid length 1, expected struct Inner with 2 elements at line 1 column 35"},
        {R"({"name":"a","port":1,"items":[["u",[],3]]})", "trailing characters at line 1 column 39"},
        {R"({"name":"a","port":1,"values":{"a":null}})", "invalid type: null, expected f64 at line 1 column 39"},
        {R"({"name":"a","port":1,"kind":"x"})",
         "unknown variant `x`, expected one of `adv`, `notify`, `read` at line 1 column 31"},
        {R"({"name":"a","port":1,"kind":5})", "expected value at line 1 column 29"},
        {R"({"name":"a","port":1,"kind":{"adv":null}})", "ok"},
        {R"({"name":"a","port":1,"kind":{"x":null}})",
         "unknown variant `x`, expected one of `adv`, `notify`, `read` at line 1 column 32"},
        {R"({"name":"a","port":1,"kind":{"adv":5}})", "invalid type: integer `5`, expected unit at line 1 column 36"},
        {R"({"name":"a","port":1,"kind":{}})", "expected value at line 1 column 30"},
        {R"({"name":"a","port":1,"kind":{"adv":null,"read":null}})", "expected value at line 1 column 39"},
        {R"(["a"])", "invalid length 1, expected struct Rec with 7 elements at line 1 column 5"},
        {R"(["a",1,null,false,[],{},null,5])", "trailing characters at line 1 column 30"},
        {"5", "invalid type: integer `5`, expected struct Rec at line 1 column 1"},
        {"\n  \"x\"", "invalid type: string \"x\", expected struct Rec at line 2 column 5"},
        {R"({"name":"a","port":1} x)", "trailing characters at line 1 column 23"},
        {R"({"port":1} x)", "missing field `name` at line 1 column 10"},
        {R"({"name":"a","port":1,)", "EOF while parsing a value at line 1 column 21"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_outcome(c.text), c.message) << c.text;
}

TEST(Decode, ReadsEveryMember) {
    // Members arrive in reverse field order, and items mixes the object and array forms of Inner.
    // values repeats the key a, so the later 3 replaces the earlier 1.
    auto r = decode(R"({"kind":"notify","values":{"a":1,"b":2.5,"a":3},"items":[{"properties":["x"],"uuid":"u"},["v",[]]],
                       "overwrite":true,"flag":false,"port":65535,"name":"n"})",
                    rec_reader());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->name, "n");
    // 65535 is the largest u16, which is the upper edge of port's range.
    EXPECT_EQ(r->port, 65535);
    EXPECT_EQ(r->flag, false);
    EXPECT_TRUE(r->overwrite);
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].uuid, "u");
    EXPECT_EQ(r->items[0].properties, std::vector<std::string>{"x"});
    EXPECT_EQ(r->items[1].uuid, "v");
    EXPECT_EQ(r->values, (std::map<std::string, double>{{"a", 3.0}, {"b", 2.5}}));
    EXPECT_EQ(r->kind, Kind::Notify);
}

// Kept aside and read later: no positions; surplus elements and odd words named otherwise.
TEST(Decode, MessagesWithoutPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Same inputs as above, wherever the wording changes once the text is gone. Eight elements for
    // seven fields are named by their count instead of as trailing characters. kind:5 becomes a
    // type error naming "string or map", and {"adv":[]} is accepted here.
    const Case cases[] = {
        {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a"})", "missing field `port`"},
        {R"(["a",1,null,false,[],{},null,5])", "invalid length 8, expected 7 elements in sequence"},
        {R"({"name":"a","port":1,"items":[["u",[],3]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"name":"a","port":1,"kind":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"name":"a","port":1,"kind":{}})", "invalid value: map, expected map with a single key"},
        {R"({"name":"a","port":1,"kind":{"adv":null,"read":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"name":"a","port":1,"kind":{"adv":[]}})", "ok"},
        {R"({"name":"a","port":1,"kind":{"x":null}})", "unknown variant `x`, expected one of `adv`, `notify`, `read`"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v);
        Rec out;
        // Calls the reader directly on the parsed Value. Every failure on this path must then have
        // no position, which the check below makes sure of.
        auto r = rec_reader()(Decoder{}, *v, out);
        EXPECT_EQ(r ? "ok" : r.error().text(), c.message) << c.text;
        if (!r) {
            EXPECT_FALSE(r.error().position);
        }
    }
}

TEST(Decode, UnknownMembersRefusedWhenTheRecordSaysSo) {
    struct Two {
        int a = 0;
        int b = 0;
    };
    // The final true makes the record refuse members it does not name. Without it, as in
    // rec_reader, unknown members are skipped. The message lists the expected names in field order
    // and has separate wordings for no, one, two and more fields.
    auto two = record_reader(Record<Two>{"struct Two", {field("a", &Two::a), field("b", &Two::b)}, true});
    EXPECT_EQ(decode(R"({"a":1,"c":2})", two).error().text(), "unknown field `c`, expected `a` or `b` at line 1 column 10");
    auto one = record_reader(Record<Two>{"struct One", {field("a", &Two::a)}, true});
    EXPECT_EQ(decode(R"({"c":2})", one).error().text(), "unknown field `c`, expected `a` at line 1 column 4");
    // Field c writes into b. Only the list of names matters to this case.
    auto three = record_reader(
        Record<Two>{"struct Three", {field("a", &Two::a), field("b", &Two::b), field("c", &Two::b)}, true});
    EXPECT_EQ(decode(R"({"d":2})", three).error().text(),
              "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 4");
    auto none = record_reader(Record<Two>{"struct None", {}, true});
    EXPECT_EQ(decode(R"({"d":2})", none).error().text(), "unknown field `d`, there are no fields at line 1 column 4");
    // From an empty array the length named is 0, and the singular "element" is used for a record
    // of one field.
    EXPECT_EQ(decode("[]", one).error().text(), "invalid length 0, expected struct One with 1 element at line 1 column 2");
    // The length named is the number of elements found, also past an optional member.
    auto optional_first = record_reader(
        Record<Two>{"struct Two", {field("a", &Two::a, Presence::Optional), field("b", &Two::b)}});
    EXPECT_EQ(decode("[]", optional_first).error().text(),
              "invalid length 0, expected struct Two with 2 elements at line 1 column 2");
}

TEST(Decode, Integers) {
    // Uses message rather than text(), so the position is left out. The type of the sample value
    // picks which integer reader is used.
    auto run = [](std::string_view text, auto value) {
        auto r = decode(text, reader<decltype(value)>());
        return r ? std::to_string(*r) : r.error().message;
    };
    EXPECT_EQ(run("255", std::uint8_t{}), "255");
    EXPECT_EQ(run("256", std::uint8_t{}), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(run("-1", std::uint32_t{}), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(run("-32768", std::int16_t{}), "-32768");
    EXPECT_EQ(run("-32769", std::int16_t{}), "invalid value: integer `-32769`, expected i16");
    EXPECT_EQ(run("32768", std::int16_t{}), "invalid value: integer `32768`, expected i16");
    // u64 takes the full unsigned range. One past i64's maximum parses as a number but is refused
    // for i64.
    EXPECT_EQ(run("18446744073709551615", std::uint64_t{}), "18446744073709551615");
    EXPECT_EQ(run("9223372036854775808", std::int64_t{}),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(run("5.0", std::uint64_t{}), "invalid type: floating point `5.0`, expected u64");
    // 1e16 is a float even though its value is whole, and it is named in exponent form.
    EXPECT_EQ(run("1e16", std::uint64_t{}), "invalid type: floating point `1e+16`, expected u64");
    // -0 parses as a float, so it is refused for an integer type and shown as -0.0.
    EXPECT_EQ(run("-0", std::int64_t{}), "invalid type: floating point `-0.0`, expected i64");
    EXPECT_EQ(run("true", std::uint64_t{}), "invalid type: boolean `true`, expected u64");
}

TEST(Decode, FoundValuesAsMessagesNameThem) {
    struct Case {
        Value value;
        std::string text;
    };
    const Case cases[] = {
        {Value(), "null"},
        {Value(false), "boolean `false`"},
        {Value(-5), "integer `-5`"},
        {Value(150.0), "floating point `150.0`"},
        {Value(2.5e300), "floating point `2.5e+300`"},
        {Value("a\"b\\c\n\t\x01\x7f\xC3\xA9"), "string \"a\\\"b\\\\c\\n\\t\\u{1}\\u{7f}\xC3\xA9\""},
        {Value(Array{}), "sequence"},
        {Value(Object{}), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(message::describe(c.value), c.text);
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"a", "b"};
    // unknown_variant words its list of expected names the same way as unknown fields: one name,
    // two joined by "or", and a separate phrase when there are none.
    EXPECT_EQ(message::unknown_variant("x", one), "unknown variant `x`, expected `a`");
    EXPECT_EQ(message::unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(message::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

}  // namespace
}  // namespace movra::json
