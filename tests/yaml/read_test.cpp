#include "yaml/read.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace movra::yaml::testing {

// The words stand in enumerator order: "skip1" reads as Width::Skip1 in the defaults test. Three
// words make the unknown-variant message say "expected one of" and list all three.
enum class Width : std::uint8_t { U8, U16le, Skip1 };
constexpr std::string_view WIDTH_WORDS[] = {"u8", "u16le", "skip1"};
// With only two words, the unknown-variant message becomes "expected `low` or `high`". Words match
// case by case, so "Low" is refused.
enum class Level : std::uint8_t { Low, High };
constexpr std::string_view LEVEL_WORDS[] = {"low", "high"};

// name and type must be present. A missing or empty when leaves the optional unset, and repeat
// falls back to false.
struct Part {
    std::string name;
    Width type = Width::U8;
    std::optional<std::string> when;
    bool repeat = false;
};
struct Layout {
    std::uint64_t start = 0;
    std::vector<Part> parts;
};
// Every key is optional, so an empty item ("-" or "{}") reads as a Rule with nothing set. An
// explicit "~" item is refused as a unit value.
struct Rule {
    std::optional<std::uint16_t> manufacturer_id;
    std::optional<std::string> name_prefix;
    std::optional<std::uint64_t> min_length;
};
// fields is kept as a raw Mapping: written key order, keys of any scalar type, and a repeated key
// is refused with the entry's place.
struct Doc {
    std::string id;
    std::uint32_t version = 0;
    std::vector<std::string> verified_on;
    std::vector<Rule> match;
    std::optional<Layout> layout;
    // Required, and any number fits: "-2" reads as -2.0, while a word such as "low" is refused as
    // a string.
    double min = 0;
    // Read as u8, so 256 is refused as out of range. Being defaulted, an empty value reads as 0,
    // while the same empty value for the required version is an error.
    std::uint8_t decimals = 0;
    Level level = Level::Low;
    Mapping fields;
};

}  // namespace movra::yaml::testing

namespace movra::yaml {
using namespace testing;
template <>
struct Shape<Width> {
    static Enumeration<Width> shape() { return enumeration<Width>("enum Width", WIDTH_WORDS); }
};
template <>
struct Shape<Level> {
    static Enumeration<Level> shape() { return enumeration<Level>("enum Level", LEVEL_WORDS); }
};
template <>
struct Shape<Part> {
    // The declared order sets the order of the "expected one of" list in unknown-key messages. It
    // also sets which missing key is reported first.
    static constexpr auto shape() {
        return record("struct Part", required("name", &Part::name), required("type", &Part::type),
                      optional("when", &Part::when), defaulted("repeat", &Part::repeat));
    }
};
template <>
struct Shape<Layout> {
    static constexpr auto shape() {
        // Only two keys, so an unknown key here gets the "expected `start` or `parts`" form.
        return record("struct Layout", required("start", &Layout::start), required("parts", &Layout::parts));
    }
};
template <>
struct Shape<Rule> {
    static constexpr auto shape() {
        return record("struct Rule", optional("manufacturer_id", &Rule::manufacturer_id),
                      optional("name_prefix", &Rule::name_prefix), optional("min_length", &Rule::min_length));
    }
};
template <>
struct Shape<Doc> {
    static constexpr auto shape() {
        // A missing required key is reported in this order: with fields and match given, `id` is
        // named before `version`. verified_on, layout, decimals and level may all be absent.
        return record("struct Doc", required("id", &Doc::id), required("version", &Doc::version),
                      defaulted("verified_on", &Doc::verified_on), required("match", &Doc::match),
                      optional("layout", &Doc::layout), required("min", &Doc::min),
                      defaulted("decimals", &Doc::decimals), defaulted("level", &Doc::level),
                      required("fields", &Doc::fields));
    }
};
}  // namespace movra::yaml

namespace movra::yaml {
namespace {

// A whole valid document; each case below changes one thing in it.
const std::string BASE = "id: bike\nversion: 1\nmatch:\n  - manufacturer_id: 0x0D9B\nmin: 0\nfields:\n  power: u16le[2]\n";

// One failing input: what labels the case in assertion output, and message is the exact error text
// expected.
struct MessageCase {
    const char* what;
    std::string text;
    std::string message;
};

TEST(YamlRecord, ReportsEachReaderMessageWithPathAndPlace) {
    const MessageCase cases[] = {
        {"empty text", "", "EOF while parsing a value"},
        {"comments only", "# nothing\n", "EOF while parsing a value"},
        {"two documents", BASE + "---\nid: x\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"empty document", "---\n", "missing field `id` at line 2 column 1"},
        {"null document", "~\n", "invalid type: unit value, expected struct Doc"},
        {"list document", "- id: x\n", "invalid type: sequence, expected struct Doc"},
        {"scalar document", "bike\n", "invalid type: string \"bike\", expected struct Doc"},
        {"missing key, first in declared order", "fields: {}\nmatch: []\n", "missing field `id`"},
        {"missing key after others", "id: bike\nversion: 1\nmatch: []\nfields: {}\n", "missing field `min`"},
        {"unknown key", BASE + "colour: red\n",
         "unknown field `colour`, expected one of `id`, `version`, `verified_on`, `match`, `layout`, `min`, "
         "`decimals`, `level`, `fields` at line 8 column 1"},
        {"unknown key in a two-key record", BASE + "layout:\n  start: 0\n  partz: []\n",
         "layout: unknown field `partz`, expected `start` or `parts` at line 10 column 3"},
        {"repeated key", BASE + "version: 2\n", "duplicate field `version` at line 8 column 1"},
        {"repeated key in a list item", "match:\n  - name_prefix: a\n    name_prefix: b\n",
         "match[0]: duplicate field `name_prefix` at line 3 column 5"},
        {"integer too large", "match:\n  - manufacturer_id: 70000\n",
         "match[0].manufacturer_id: invalid value: integer `70000`, expected u16 at line 2 column 22"},
        {"negative integer", "version: -1\n", "version: invalid type: integer `-1`, expected u32 at line 1 column 10"},
        {"quoted integer", "version: \"1\"\n",
         "version: invalid type: string \"1\", expected u32 at line 1 column 10"},
        {"float for an integer", "version: 1.5\n",
         "version: invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
        {"whole float for an integer", "version: 2.0\n",
         "version: invalid type: floating point `2.0`, expected u32 at line 1 column 10"},
        {"boolean for an integer", "version: true\n",
         "version: invalid type: boolean `true`, expected u32 at line 1 column 10"},
        {"null for a required integer", "version: ~\n",
         "version: invalid type: unit value, expected u32 at line 1 column 10"},
        {"nothing for a required integer", "version:\nid: x\n",
         "version: invalid type: unit value, expected u32 at line 1 column 9"},
        {"decimals above 255", "id: x\ndecimals: 256\n",
         "decimals: invalid value: integer `256`, expected u8 at line 2 column 11"},
        {"word for a float", "id: x\nversion: 1\nmatch: []\nmin: low\n",
         "min: invalid type: string \"low\", expected f64 at line 4 column 6"},
        {"map for a text", "id: {a: 1}\n", "id: invalid type: map, expected a string at line 1 column 5"},
        {"list for a text", "id:\n  - a\n", "id: invalid type: sequence, expected a string at line 2 column 3"},
        {"unknown word, two words", "level: Low\n",
         "level: unknown variant `Low`, expected `low` or `high` at line 1 column 8"},
        {"unknown word, many words", "layout:\n  start: 0\n  parts:\n    - {name: a, type: u8}\n    - {name: b, type: u16be}\n",
         "layout.parts[1].type: unknown variant `u16be`, expected one of `u8`, `u16le`, `skip1` at line 5 column 23"},
        {"map for a word", "level: {a: 1}\n", "level: invalid type: map, expected enum Level at line 1 column 8"},
        {"null list item", "match:\n  - ~\n", "match[0]: invalid type: unit value, expected struct Rule at line 2 column 5"},
        {"null for a list", "verified_on: ~\n",
         "verified_on: invalid type: unit value, expected a sequence at line 1 column 14"},
        {"map for a list", "match: {a: 1}\n", "match: invalid type: map, expected a sequence at line 1 column 8"},
        {"missing key in an empty list item", "layout:\n  start: 0\n  parts:\n    -\n",
         "layout.parts[0]: missing field `name` at line 4 column 6"},
        {"list for the mapping", "fields: [a]\n",
         "fields: invalid type: sequence, expected a YAML mapping at line 1 column 9"},
        {"null for the mapping", "fields: ~\n",
         "fields: invalid type: unit value, expected a YAML mapping at line 1 column 9"},
        {"repeated mapping key", BASE + "  power: u8[0]\n",
         "fields: duplicate entry with key \"power\" at line 8 column 3"},
        {"syntax error with its context", "id: bike\nmatch: [1, 2\nmin: 0\n",
         "did not find expected ',' or ']' at line 3 column 4, while parsing a flow sequence at line 2 column 8"},
        {"syntax error without context", "id: a: b\n",
         "mapping values are not allowed in this context at line 1 column 6"},
        {"syntax error wins over a second document", "id: 5\n---\nid: [\n",
         "did not find expected node content at line 4 column 1, while parsing a flow node at line 4 column 1"},
        {"second document wins over a type error", "version: x\n---\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"alias bomb",
         "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
         "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
         "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
         "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
         "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n",
         "aliases expand to more than 100000 nodes at line 5 column 36"},
        {"alias to an unknown anchor", "id: *nowhere\n", "unknown anchor at line 1 column 5"},
        {"alias into its own node", "id: &a [*a]\n", "unknown anchor at line 1 column 9"},
        {"nesting too deep", "id: " + std::string(200, '[') + std::string(200, ']') + "\n",
         "recursion limit exceeded at line 1 column 132"},
    };
    // Every case must fail. ASSERT stops at the first input that unexpectedly reads, so later
    // messages are not compared against a missing error.
    for (const auto& c : cases) {
        auto doc = from_text<Doc>(c.text);
        ASSERT_FALSE(doc) << c.what;
        EXPECT_EQ(doc.error(), c.message) << c.what;
    }
}

// Keys appear out of declared order, and several defaulted or optional keys are left empty or
// absent. The whole document must still read.
TEST(YamlRecord, ReadsValuesDefaultsAndEmptyForms) {
    auto doc = from_text<Doc>(
        "# a table\n"
        "fields:\n  power: u16le[2] / 10\n  5: 0\n"
        "min: -2\n"
        "id: 42\n"
        "version: 0x10\n"
        "match:\n  - manufacturer_id: 0x0D9B\n    name_prefix: ~\n  -\n  - {}\n"
        "layout:\n  start: 1\n  parts:\n    - name: a\n      type: skip1\n      repeat: true\n      when:\n"
        "decimals:\n");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->id, "42");  // a number where a text is wanted is the text as written
    // Hex integers are accepted: 0x10 reads as 16.
    EXPECT_EQ(doc->version, 16u);
    EXPECT_TRUE(doc->verified_on.empty());
    ASSERT_EQ(doc->match.size(), 3u);
    // 0x0D9B is 13*256 + 155 = 3483.
    EXPECT_EQ(doc->match[0].manufacturer_id, 3483);
    // "~" for an optional key leaves it unset, just as leaving the key out does.
    EXPECT_FALSE(doc->match[0].name_prefix);
    EXPECT_FALSE(doc->match[1].manufacturer_id);
    EXPECT_FALSE(doc->match[2].min_length);
    ASSERT_TRUE(doc->layout);
    EXPECT_EQ(doc->layout->start, 1u);
    ASSERT_EQ(doc->layout->parts.size(), 1u);
    EXPECT_EQ(doc->layout->parts[0].type, Width::Skip1);
    EXPECT_TRUE(doc->layout->parts[0].repeat);
    EXPECT_FALSE(doc->layout->parts[0].when);
    EXPECT_EQ(doc->min, -2.0);
    // "decimals:" with nothing after it reads as the default rather than as an error.
    EXPECT_EQ(doc->decimals, 0);
    EXPECT_EQ(doc->level, Level::Low);
    ASSERT_EQ(doc->fields.size(), 2u);
    // Mapping entries keep their written order. The plain key 5 stays an unsigned integer rather
    // than becoming the text "5".
    EXPECT_EQ(doc->fields[0].key, Value{std::string("power")});
    // The raw mapping keeps the value's whole text as one string, spaces and slash included.
    EXPECT_EQ(doc->fields[0].value, Value{std::string("u16le[2] / 10")});
    EXPECT_EQ(doc->fields[1].key, Value{std::uint64_t{5}});
}

// Aliases are followed both to scalars and to whole collections. An aliased scalar's text is
// copied wherever the alias stands, including inside a list and as a mapping value.
TEST(YamlRecord, FollowsAliases) {
    auto doc = from_text<Doc>("id: &name bike\nversion: 1\nmatch: &rules\n  - name_prefix: *name\nmin: 0\n"
                              "fields:\n  power: &expr u8[0]\n  cadence: *expr\nverified_on: [*name]\n");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->match[0].name_prefix, "bike");
    EXPECT_EQ(doc->verified_on, std::vector<std::string>{"bike"});
    // The second fields entry repeats the first one's text through the alias.
    EXPECT_EQ(doc->fields[1].value, Value{std::string("u8[0]")});
}

// Reading from a Value applies the same record rules, but errors have neither path nor place.
TEST(YamlRecord, ReadsFromValuesWithoutPathOrPlace) {
    Mapping m;
    m.push_back(Entry{Value{std::string("start")}, Value{std::uint64_t{2}}});
    m.push_back(Entry{Value{std::string("parts")},
                      Value{Sequence{Value{Mapping{Entry{Value{std::string("name")}, Value{std::uint64_t{7}}}}}}}});
    // A number is not a text once the value has been read.
    auto layout = from_value<Layout>(Value{m});
    ASSERT_FALSE(layout);
    // Unlike from_text, where "id: 42" reads as "42", an integer Value is not turned into a string
    // here.
    EXPECT_EQ(layout.error(), "invalid type: integer `7`, expected a string");

    // A record's keys must be strings. An integer key is refused as a field identifier before its
    // value is looked at.
    Mapping bad_key{Entry{Value{std::uint64_t{5}}, Value{std::string("x")}}};
    auto rule = from_value<Rule>(Value{bad_key});
    ASSERT_FALSE(rule);
    EXPECT_EQ(rule.error(), "invalid type: integer `5`, expected field identifier");

    // Keys given out of declared order still read, since each is matched by name.
    Mapping good{Entry{Value{std::string("min_length")}, Value{std::uint64_t{4}}},
                 Entry{Value{std::string("name_prefix")}, Value{std::string("KICKR")}}};
    auto read = from_value<Rule>(Value{good});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->min_length, 4u);
    EXPECT_EQ(read->name_prefix, "KICKR");
}

}  // namespace
}  // namespace movra::yaml
