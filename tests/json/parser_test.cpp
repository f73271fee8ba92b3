/*
 * Tests the JSON parser by itself. parse() turns a whole text into a Value, or into an Error with
 * a category and a line and column, and Parser can also be driven one step at a time by the
 * caller. to_text renders a value back with object keys sorted and repeated keys reduced to the
 * last one, which the rendering and round-trip checks rely on. Cases cover number typing, every
 * syntax and end-of-input message with its position, the nesting limit, spans of values and keys,
 * memory growth, aborts on misused steps, and skip() checking a value exactly as reading does.
 */
#include "json/parser.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/write.hpp"
#include "support/alloc_meter.hpp"

namespace movra::json {
namespace {

using Category = Error::Category;

// Returns "ok " followed by the rendered value, or the full error text, so an unexpected success
// and an unexpected failure both show in one comparison.
std::string outcome(std::string_view text) {
    auto v = parse(text);
    return v ? "ok " + to_text(*v) : v.error().text();
}

TEST(Parser, ReadsValues) {
    struct Case {
        std::string text;
        std::string rendered;
    };
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"\tfalse\r\n", "false"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, {}], \"x\"]", "[1,[2,{}],\"x\"]"},
        {"{\"b\": 1, \"a\": {\"c\": null}}", "{\"a\":{\"c\":null},\"b\":1}"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
        {"\"\\u00e9\\u0041\\uD83D\\uDE00\"", "\"\u00e9A\U0001F600\""},
        {"\"caf\u00e9 \U0001F600\"", "\"caf\u00e9 \U0001F600\""},
        {"\"\\u001F\"", "\"\\u001f\""},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), "ok " + c.rendered) << c.text;
}

TEST(Parser, NumberForms) {
    struct Case {
        std::string text;
        Value::Type type;
        std::string rendered;
    };
    using T = Value::Type;
    // Integers that fit in 64 bits are UInt when non-negative and Int when negative; one past
    // either end becomes a Float. A fraction or an exponent makes a Float, even 150.0 or -0, and a
    // whole Float renders with .0. 9007199254740993 lies halfway between two doubles and rounds to
    // the even one. A value too small for a double becomes zero with its sign kept.
    const Case cases[] = {
        {"0", T::UInt, "0"},
        {"150", T::UInt, "150"},
        {"18446744073709551615", T::UInt, "18446744073709551615"},
        {"18446744073709551616", T::Float, "1.8446744073709552e+19"},
        {"-1", T::Int, "-1"},
        {"-9223372036854775808", T::Int, "-9223372036854775808"},
        {"-9223372036854775809", T::Float, "-9.223372036854776e+18"},
        {"-0", T::Float, "-0.0"},
        {"0.0", T::Float, "0.0"},
        {"150.0", T::Float, "150.0"},
        {"1e2", T::Float, "100.0"},
        {"1E+2", T::Float, "100.0"},
        {"-1.5e-3", T::Float, "-0.0015"},
        {"0.1000000000000000055511151231257827", T::Float, "0.1"},
        {"9007199254740993.0", T::Float, "9007199254740992.0"},  // halfway: to even
        {"123456789012345678901234567890", T::Float, "1.2345678901234568e+29"},
        {"2.5e300", T::Float, "2.5e+300"},
        {"5e-324", T::Float, "5e-324"},
        {"2e-324", T::Float, "0.0"},
        {"1e-400", T::Float, "0.0"},
        {"-1e-400", T::Float, "-0.0"},
        {"0e99999999999", T::Float, "0.0"},
        {"1e-99999999999", T::Float, "0.0"},
        {"1.7976931348623157e308", T::Float, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->type(), c.type) << c.text;
        EXPECT_EQ(to_text(*v), c.rendered) << c.text;
    }
}

TEST(Parser, EveryMessageWithItsPosition) {
    struct Case {
        std::string text;
        std::string message;
        Category category;
    };
    const auto S = Category::Syntax;
    const auto E = Category::Eof;
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0", E},
        {"   ", "EOF while parsing a value at line 1 column 3", E},
        {"x", "expected value at line 1 column 1", S},
        {"\n\n x", "expected value at line 3 column 2", S},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", S},
        {"\xC3\xA9", "expected value at line 1 column 1", S},
        {"tru", "EOF while parsing a value at line 1 column 3", E},
        {"trux", "expected ident at line 1 column 4", S},
        {"nul", "EOF while parsing a value at line 1 column 3", E},
        {"nulx", "expected ident at line 1 column 4", S},
        {"1 x", "trailing characters at line 1 column 3", S},
        {"{} {}", "trailing characters at line 1 column 4", S},
        {"[1,]", "trailing comma at line 1 column 4", S},
        {"{\"a\":1,}", "trailing comma at line 1 column 8", S},
        {"{\"a\":1 , }", "trailing comma at line 1 column 10", S},
        {"{1:2}", "key must be a string at line 1 column 2", S},
        {"{,", "key must be a string at line 1 column 2", S},
        {"[,1]", "expected value at line 1 column 2", S},
        {"{\"a\" 1}", "expected `:` at line 1 column 6", S},
        {"[1 2]", "expected `,` or `]` at line 1 column 4", S},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", S},
        {"[", "EOF while parsing a list at line 1 column 1", E},
        {"[1", "EOF while parsing a list at line 1 column 2", E},
        {"[1,", "EOF while parsing a value at line 1 column 3", E},
        {"{", "EOF while parsing an object at line 1 column 1", E},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4", E},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5", E},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6", E},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7", E},
        {"\"abc", "EOF while parsing a string at line 1 column 4", E},
        {"\"a\\", "EOF while parsing a string at line 1 column 3", E},
        {"01", "invalid number at line 1 column 2", S},
        {"-01", "invalid number at line 1 column 3", S},
        {"-", "EOF while parsing a value at line 1 column 1", E},
        {"-x", "invalid number at line 1 column 2", S},
        {"1.", "EOF while parsing a value at line 1 column 2", E},
        {"1.x", "invalid number at line 1 column 3", S},
        {"1e", "EOF while parsing a value at line 1 column 2", E},
        {"1e+", "EOF while parsing a value at line 1 column 3", E},
        {"1ex", "invalid number at line 1 column 3", S},
        {"[1x]", "expected `,` or `]` at line 1 column 3", S},
        {"1e400", "number out of range at line 1 column 5", S},
        {"-1e400", "number out of range at line 1 column 6", S},
        {"[0.000000000000000000001e330]", "number out of range at line 1 column 28", S},
        {"1e99999999999", "number out of range at line 1 column 12", S},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3", S},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0", S},
        {"\"\\x\"", "invalid escape at line 1 column 3", S},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7", S},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6", E},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7", S},
        {"\"\\uD800\\uD800\"", "lone leading surrogate in hex escape at line 1 column 13", S},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8", S},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8", S},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9", S},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7", E},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4", S},
        {"[\"ok\", \"\xFF\"]", "invalid unicode code point at line 1 column 10", S},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5", S},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.message) << c.text;
        EXPECT_EQ(v.error().category, c.category) << c.text;
    }
}

TEST(Parser, NestingLimit) {
    // Builds depth nested arrays, or objects each opened by {"a":, around a single 1.
    auto nested = [](int depth, bool objects) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += objects ? "{\"a\":" : "[";
        s += "1";
        for (int i = 0; i < depth; ++i) s += objects ? "}" : "]";
        return s;
    };
    for (bool objects : {false, true}) {
        EXPECT_TRUE(parse(nested(127, objects))) << objects;
        auto deep = parse(nested(128, objects));
        ASSERT_FALSE(deep);
        // The 128th opening bracket is refused.
        std::size_t column = objects ? 127 * 5 + 1 : 128;
        EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column " + std::to_string(column));
    }
    // Depth is given back when a container closes.
    std::string wide;
    // Only open containers count toward the limit. Each item reaches depth 3 inside the outer
    // array, so 300 of them added together would far exceed 128, yet the parse succeeds.
    for (int i = 0; i < 300; ++i) wide += "[[]],";
    EXPECT_TRUE(parse("[" + wide + "1]"));
}

TEST(Parser, SpansAndKeyEnds) {
    // Spans are byte offsets with an exclusive end. key_end is the offset just past a key's
    // closing quote: "a" covers 1 to 3 and gives 4, and "b" covers 16 to 18 and gives 19. The null
    // after " :" spans 21 to 25.
    const std::string text = "{\"a\": [1, \"x\"], \"b\" :null}";
    auto v = parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->span.begin, 0u);
    EXPECT_EQ(v->span.end, text.size());
    const auto& members = v->as_object().members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].key_end, 4u);
    EXPECT_EQ(text.substr(members[0].value.span.begin, members[0].value.span.end - members[0].value.span.begin),
              "[1, \"x\"]");
    const auto& array = members[0].value.as_array();
    EXPECT_EQ(text.substr(array[1].span.begin, array[1].span.end - array[1].span.begin), "\"x\"");
    EXPECT_EQ(members[1].key_end, 19u);
    EXPECT_EQ(members[1].value.span.begin, 21u);
    EXPECT_EQ(members[1].value.span.end, 25u);
}

TEST(Parser, KeepsRepeatedMembersAndFindsTheLast) {
    // The member list keeps all three entries in document order, while find() and rendering both
    // take the last a.
    auto v = parse("{\"a\":1,\"b\":2,\"a\":3}");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->as_object().members().size(), 3u);
    EXPECT_EQ(*v->as_object().find("a"), Value(3));
    EXPECT_EQ(to_text(*v), "{\"a\":3,\"b\":2}");
}

TEST(Parser, StepsThroughAnObjectInDocumentOrder) {
    // next_key() yields an optional string: a key, or none once the object closes. After each key
    // the caller takes the colon itself with colon() and then reads the value with string() or
    // value().
    const std::string text = R"( {"t": 5, "type" : "note", "type":1} )";
    Parser p(text);
    ASSERT_EQ(p.peek(), '{');
    ASSERT_TRUE(p.begin_object());
    std::vector<std::string> seen;
    std::optional<Error> failure;
    bool have_type = false;
    for (;;) {
        auto key = p.next_key();
        ASSERT_TRUE(key);
        if (!*key) break;
        seen.push_back(**key);
        if (**key == "type") {
            if (have_type) {
                // Reacting at the key: the reader stands past the key and its white space.
                p.peek();
                // locate() stamps the reader's current place on an error made without one. Here
                // that is column 33, just past the quote that closes the second "type" at offset
                // 32.
                failure = p.locate(Error::data("duplicate field `type`"));
                break;
            }
            have_type = true;
            ASSERT_TRUE(p.colon());
            auto s = p.string("variant identifier");
            ASSERT_TRUE(s);
            EXPECT_EQ(*s, "note");
            // string() stops right after the closing quote of "note", at offset 25, and leaves the
            // comma for the next next_key().
            EXPECT_EQ(p.offset(), 25u);
        } else {
            ASSERT_TRUE(p.colon());
            auto v = p.value();
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, Value(5));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"t", "type", "type"}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), "duplicate field `type` at line 1 column 33");
}

TEST(Parser, StepsThroughAnArray) {
    // next_element() reports whether another element follows. end_array() then takes the closing
    // bracket, and finish() accepts only the white space left after it.
    Parser p("[\"packet\", 1, [2]] ");
    ASSERT_TRUE(p.begin_array());
    ASSERT_EQ(p.next_element(), true);
    EXPECT_EQ(p.string("variant identifier"), "packet");
    Array rest;
    for (;;) {
        auto more = p.next_element();
        ASSERT_TRUE(more);
        if (!*more) break;
        auto v = p.value();
        ASSERT_TRUE(v);
        rest.push_back(*v);
    }
    ASSERT_TRUE(p.end_array());
    EXPECT_TRUE(p.finish());
    EXPECT_EQ(Value(rest), Value(Array{Value(1), Value(Array{Value(2)})}));
}

TEST(Parser, RefusesAValueOfTheWrongKindWhereItStands) {
    struct Case {
        std::string text;
        std::string message;
    };
    // invalid_type() reads the value where the reader stands and names it against the expected X.
    // A scalar is placed at its last byte and a container just before its opening bracket. A text
    // that is not a value gives its syntax or EOF message instead.
    const Case cases[] = {
        {"5", "invalid type: integer `5`, expected X at line 1 column 1"},
        {" -2.50 ", "invalid type: floating point `-2.5`, expected X at line 1 column 6"},
        {"null", "invalid type: null, expected X at line 1 column 4"},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected X at line 1 column 6"},
        {"  [1]", "invalid type: sequence, expected X at line 1 column 2"},
        {"{\"a\":1}", "invalid type: map, expected X at line 1 column 0"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        EXPECT_EQ(p.invalid_type("X").text(), c.message) << c.text;
    }
}

// Every prefix and many one-byte changes of some valid texts give a value or a message, and a
// value read back from its own text is the same value.
TEST(Parser, NeverCrashes) {
    // Four seeds: two records, an array of number and escape edge cases, and an object with a
    // UTF-8 string and CRLF.
    const std::string texts[] = {
        R"({"type":"header","format":"movra-capture","version":1,"device":{"name":"Trainer X1","services":["1826"]}})",
        R"({"type":"packet","t":1520,"kind":"notify","chr":"2ad2","data":"4402a0001e00"})",
        R"([1.5e-6, -0, 18446744073709551616, "\ud83d\ude00\u00e9\n", {"a":[{}, [], null, true, false]}])",
        "{\"k\" : \"caf\xC3\xA9\" ,\r\n \"n\": -12.75e+2 }",
    };
    // JSON's structural characters, number and keyword letters, and a few control and high bytes.
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '9', '-', '+', 'e', '.',
                                 ' ', '\n', 'n', 'u', 'd', 'x', '\0', '\x01', '\x7f', '\x80', '\xC3', '\xFF'};
    std::size_t values = 0, errors = 0;
    // A successful parse must render and parse back to an equal value. A failure must carry a
    // message and a position whose line is at least 1 and whose column does not exceed the text's
    // length.
    auto check = [&](const std::string& text) {
        auto v = parse(text);
        if (v) {
            ++values;
            auto again = parse(to_text(*v));
            ASSERT_TRUE(again) << text;
            EXPECT_EQ(*again, *v) << text;
        } else {
            ++errors;
            ASSERT_FALSE(v.error().message.empty());
            ASSERT_TRUE(v.error().position);
            EXPECT_GE(v.error().position->line, 1u);
            EXPECT_LE(v.error().position->column, text.size());
        }
    };
    for (const std::string& text : texts) {
        // Every prefix, including the empty one, so each end-of-input path is reached.
        for (std::size_t n = 0; n <= text.size(); ++n) check(text.substr(0, n));
        for (std::size_t i = 0; i < text.size(); ++i) {
            for (char r : replacements) {
                std::string changed = text;
                changed[i] = r;
                check(changed);
            }
            // Deletes the byte instead of replacing it.
            check(text.substr(0, i) + text.substr(i + 1));
        }
    }
    // Both outcomes must occur often, so a parser that accepted everything, or refused everything,
    // would fail here.
    EXPECT_GT(values, 100u);
    EXPECT_GT(errors, 1000u);
}

}  // namespace
}  // namespace movra::json

namespace movra::json {
namespace {

// Reading keeps no room in reserve: memory grows with the text, by a small factor, whatever its
// shape (empty objects and arrays, many members).
TEST(Parser, MemoryGrowsInProportionToTheText) {
    // Builds open, then n items joined by commas, then close, with each item formatted with its
    // index. Doubled braces are fmt escapes, so {{}} yields {} and "{}":{{}} yields "0":{}, "1":{}
    // and so on.
    const auto repeated = [](std::string_view open, std::string_view item, std::string_view close, std::size_t n) {
        std::string text(open);
        for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}{}", i ? "," : "", fmt::format(fmt::runtime(item), i));
        return text + std::string(close);
    };
    const struct {
        std::string_view shape, open, item, close;
    } shapes[] = {
        {"empty objects", "[", "{{}}", "]"},
        {"empty arrays", "[", "[]", "]"},
        {"members holding empty objects", "{", "\"{}\":{{}}", "}"},
    };
    // The bound is on bytes allocated during parse() for each byte of input, rounded down.
    constexpr std::size_t MOST_BYTES_PER_BYTE = 80;  // about 61 now; holding room for members cost 270
    for (const auto& s : shapes) {
        std::size_t per_byte[2] = {};
        for (std::size_t round = 0; round < 2; ++round) {
            const std::string text = repeated(s.open, s.item, s.close, round == 0 ? 10000 : 40000);
            test::AllocMeter meter;
            auto value = parse(text);
            const std::size_t bytes = meter.taken().bytes;
            ASSERT_TRUE(value.has_value()) << s.shape;
            per_byte[round] = bytes / text.size();
            EXPECT_LE(per_byte[round], MOST_BYTES_PER_BYTE) << s.shape;
        }
        // Going from 10000 to 40000 items may raise the per-byte figure by at most a quarter plus
        // one. Memory must therefore stay proportional to the text rather than grow faster than
        // it.
        EXPECT_LE(per_byte[1], per_byte[0] + per_byte[0] / 4 + 1) << s.shape;
    }
}

// Stepping through a container that is not open is a fault in the caller: it stops the program
// rather than reading past the text's structure.
TEST(ParserDeathTest, MisusedStepsAbort) {
    // Each case takes a step that needs an open object or array while none is open, or while the
    // other kind is open. EXPECT_DEATH runs the step in a child process and matches the abort
    // message.
    const struct {
        std::string text;
        std::function<void(Parser&)> steps;
    } cases[] = {
        {"{}", [](Parser& p) { (void)p.next_key(); }},
        {"[]", [](Parser& p) { (void)p.next_element(); }},
        {"{}", [](Parser& p) { (void)p.end_object(); }},
        {"[]", [](Parser& p) { (void)p.end_array(); }},
        {"[]", [](Parser& p) { (void)p.begin_array(); (void)p.next_key(); }},
        {"{}", [](Parser& p) { (void)p.begin_object(); (void)p.next_element(); }},
        {"[]", [](Parser& p) { (void)p.begin_array(); (void)p.end_object(); }},
        {"{}", [](Parser& p) { (void)p.begin_object(); (void)p.end_array(); }},
    };
    for (const auto& c : cases) {
        Parser p(c.text);
        EXPECT_DEATH(c.steps(p), "without an open container") << c.text;
    }
}

}  // namespace
}  // namespace movra::json

namespace movra::json {
namespace {

// Skipping checks a value exactly as reading it does: the same error at the same place, or the
// same place after it.
TEST(Parser, SkipChecksAsReadingDoes) {
    // Inputs cover a success with trailing text left unread, each kind of structural error, a bad
    // escape and a bad byte, 200 levels that pass the nesting limit, a bad number, EOF inside
    // containers, and a plain string.
    const std::string texts[] = {
        "[1, {\"a\": [true, null]}, \"x\"] 7",
        "{\"a\": {\"b\": [1, 2,]}}",
        "{\"a\" 1}",
        "{\"a\": 1 \"b\": 2}",
        "[1 2]",
        "{1: 2}",
        "[\"\\x\"]",
        "{\"a\": [\"\xff\"]}",
        std::string(200, '[') + std::string(200, ']'),
        "[{\"a\": -}]",
        "[[[",
        "  \"plain\" ",
    };
    for (const auto& text : texts) {
        Parser read(text);
        Parser skip(text);
        auto value = read.value();
        auto skipped = skip.skip();
        ASSERT_EQ(value.has_value(), skipped.has_value()) << text;
        // On success only the stopping offset is compared. Both readers must stop before the
        // trailing 7 in the first text.
        if (value)
            EXPECT_EQ(read.offset(), skip.offset()) << text;
        else
            EXPECT_EQ(value.error().text(), skipped.error().text()) << text;
    }
}

}  // namespace
}  // namespace movra::json
