/*
 * Tests TableSrc::deserialize, which turns one YAML table text into a TableSrc or an error
 * message, along with RateSrc::from_value and is_unknown_setting. Every case starts from BASE, a
 * valid twelve-line table, either appended to or changed with replaced(). So the line and column
 * in each expected message count from BASE's layout. The tests pin down exact error texts, the
 * defaults an omitted setting gets and how empty and null values read. They also check that field
 * values stay YAML values with their text as written.
 */
#include "registry/table_file.hpp"

#include <gtest/gtest.h>

namespace movra::registry {
namespace {

// A whole valid table; lines 1 to 12. Cases add lines after it (line 13 on) or replace a line.
const std::string BASE =
    "id: bike\n"
    "name: Bike\n"
    "reader: broadcast\n"
    "version: 1\n"
    "status: experimental\n"
    "provenance: captured from the device\n"
    "verified_on: [Bike v1]\n"
    "match:\n"
    "  - manufacturer_id: 0x0D9B\n"
    "stale_after_ms: 3000\n"
    "fields:\n"
    "  power: u16le[2]\n";

// Only the first occurrence of `line` in BASE is replaced, so a search text must be unique there
// to hit the intended line; when it is not found at all, the expectation names the text.
std::string replaced(std::string_view line, std::string_view with) {
    std::string text = BASE;
    auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    return text.replace(at, line.size(), with);
}

TEST(TableFile, ReaderMessages) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // The accepted part type names, in the order the unknown-variant message lists them; u16be is
    // not among them.
    const std::string part_types =
        "one of `u8`, `i8`, `u16le`, `i16le`, `u24le`, `i24le`, `u32le`, `skip1`, `skip2`, `skip3`, `skip4`";
    // A missing key is reported without a position and names `reader`, the first one missing in
    // the order keys are declared. 70000 is past the u16 range of manufacturer_id. `poll: 01`
    // reads as the integer 1 before being refused as a record. A syntax error wins over an earlier
    // type error such as `version: x`.
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value"},
        {"two documents", BASE + "---\n" + BASE,
         "deserializing from YAML containing more than one document is not supported"},
        {"only ---", "---\n", "missing field `id` at line 2 column 1"},
        {"only ~", "~\n", "invalid type: unit value, expected struct TableSrc"},
        {"a list", "- id: bike\n", "invalid type: sequence, expected struct TableSrc"},
        {"missing the first required key", "fields: {}\nid: x\nname: y\n", "missing field `reader`"},
        {"unknown key", BASE + "colour: red\n",
         "unknown field `colour`, expected one of `id`, `name`, `reader`, `version`, `status`, `provenance`, "
         "`verified_on`, `match`, `only_when`, `instance`, `notify`, `stale_after_ms`, `layout`, `start`, `poll`, "
         "`fields` at line 13 column 1"},
        {"unknown key of a match rule", replaced("  - manufacturer_id: 0x0D9B\n", "  - manufacturer: 1\n"),
         "match[0]: unknown field `manufacturer`, expected one of `manufacturer_id`, `name_prefix`, `service`, "
         "`min_length`, `when` at line 9 column 5"},
        {"unknown key of the layout", BASE + "layout:\n  start: 0\n  part: []\n",
         "layout: unknown field `part`, expected `start` or `parts` at line 15 column 3"},
        {"unknown key of the instance", BASE + "instance: {label: Pedal, values: 'u8[0]'}\n",
         "instance: unknown field `values`, expected `label` or `value` at line 13 column 26"},
        {"unknown key of notify", BASE + "notify: {service: 1826, char: 2ad2}\n",
         "notify: unknown field `char`, expected one of `service`, `characteristic`, `min_length` at line 13 "
         "column 25"},
        {"unknown key of writes", BASE + "start: {service: a, characteristic: b, frames: [], every: 1}\n",
         "start: unknown field `every`, expected one of `service`, `characteristic`, `frames`, `with_response`, "
         "`every_ms` at line 13 column 52"},
        {"unknown key of a part", BASE + "layout:\n  start: 0\n  parts:\n    - {name: a, type: u8, size: 1}\n",
         "layout.parts[0]: unknown field `size`, expected one of `name`, `type`, `when`, `repeat` at line 16 "
         "column 27"},
        {"repeated key", BASE + "name: Other\n", "duplicate field `name` at line 13 column 1"},
        {"repeated fields key", BASE + "  power: u8[0]\n", "fields: duplicate entry with key \"power\" at line 13 column 3"},
        {"manufacturer id too large", replaced("0x0D9B", "70000"),
         "match[0].manufacturer_id: invalid value: integer `70000`, expected u16 at line 9 column 22"},
        {"a quoted version", replaced("version: 1", "version: \"1\""),
         "version: invalid type: string \"1\", expected u32 at line 4 column 10"},
        {"a negative stale time", replaced("stale_after_ms: 3000", "stale_after_ms: -5"),
         "stale_after_ms: invalid type: integer `-5`, expected u64 at line 10 column 17"},
        {"a float version", replaced("version: 1", "version: 1.5"),
         "version: invalid type: floating point `1.5`, expected u32 at line 4 column 10"},
        {"a list for a text", replaced("name: Bike", "name: [Bike]"),
         "name: invalid type: sequence, expected a string at line 2 column 7"},
        {"a text for the match list", replaced("match:\n  - manufacturer_id: 0x0D9B", "match: all"),
         "match: invalid type: string \"all\", expected a sequence at line 8 column 8"},
        {"a null match rule", replaced("  - manufacturer_id: 0x0D9B", "  - ~"),
         "match[0]: invalid type: unit value, expected struct MatchSrc at line 9 column 5"},
        {"a null verified_on", replaced("verified_on: [Bike v1]", "verified_on: null"),
         "verified_on: invalid type: unit value, expected a sequence at line 7 column 14"},
        {"a list for fields", replaced("fields:\n  power: u16le[2]", "fields: [power]"),
         "fields: invalid type: sequence, expected a YAML mapping at line 11 column 9"},
        {"a text for the layout", BASE + "layout: bytes\n",
         "layout: invalid type: string \"bytes\", expected struct LayoutSrc at line 13 column 9"},
        {"a list for notify", BASE + "notify: [a]\n",
         "notify: invalid type: sequence, expected struct NotifySrc at line 13 column 9"},
        {"a list for instance", BASE + "instance: [a]\n",
         "instance: invalid type: sequence, expected struct InstanceSrc at line 13 column 11"},
        {"a text for writes", BASE + "poll: 01\n",
         "poll: invalid type: integer `1`, expected struct WritesSrc at line 13 column 7"},
        {"a word for a flag", BASE + "start: {service: a, characteristic: b, frames: [], with_response: yes}\n",
         "start.with_response: invalid type: string \"yes\", expected a boolean at line 13 column 67"},
        {"an unknown part type",
         BASE + "layout:\n  start: 0\n  parts:\n    - name: power\n      type: u16be\n",
         "layout.parts[0].type: unknown variant `u16be`, expected " + part_types + " at line 17 column 13"},
        {"a syntax error", replaced("match:\n", "match: [\n"),
         "did not find expected node content at line 9 column 3, while parsing a flow node at line 9 column 3"},
        {"a syntax error after a type error", replaced("version: 1", "version: x") + "fields: {",
         "did not find expected node content at line 14 column 1, while parsing a flow node at line 14 column 1"},
    };
    // ASSERT_FALSE ends the test at the first case that reads without error, so error() is only
    // read from a failed result.
    for (const auto& c : cases) {
        auto table = TableSrc::deserialize(c.text);
        ASSERT_FALSE(table) << c.what;
        EXPECT_EQ(table.error(), c.message) << c.what;
    }
}

// Every optional record is set once, with some settings inside them left out, to check both what
// is read and the defaults of what is omitted.
TEST(TableFile, ReadsEveryRecordWithItsDefaults) {
    // Quoted '1826' and unquoted 2ad2 both arrive as text, and the unquoted frame 07 01 is kept as
    // the text "07 01".
    auto table = TableSrc::deserialize(
        BASE +
        "only_when: u8[0] == 1\n"
        "instance: {label: Pedal, value: 'u8[1]'}\n"
        "notify: {service: '1826', characteristic: 2ad2}\n"
        "layout:\n"
        "  start: 2\n"
        "  parts:\n"
        "    - name: speed\n"
        "      type: u16le\n"
        "      when: u8[0] & 1\n"
        "    - {name: forces, type: i16le, repeat: true}\n"
        "start:\n"
        "  service: '1826'\n"
        "  characteristic: 2ad9\n"
        "  frames: ['00', 07 01]\n"
        "poll: {service: a, characteristic: b, frames: ['01'], with_response: true, every_ms: 1000}\n");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->id, "bike");
    EXPECT_EQ(table->version, 1u);
    EXPECT_EQ(table->verified_on, std::vector<std::string>{"Bike v1"});
    ASSERT_EQ(table->match.size(), 1u);
    // 0x0D9B is read as a number: 13*256 + 9*16 + 11 = 3483.
    EXPECT_EQ(table->match[0].manufacturer_id, 3483);
    EXPECT_EQ(table->match[0].min_length, 0u);
    EXPECT_EQ(table->only_when, "u8[0] == 1");
    ASSERT_TRUE(table->instance);
    EXPECT_EQ(table->instance->label, "Pedal");
    ASSERT_TRUE(table->notify);
    EXPECT_EQ(table->notify->service, "1826");
    EXPECT_EQ(table->notify->characteristic, "2ad2");
    // notify omits min_length, so it defaults to 0, as the match rule's does.
    EXPECT_EQ(table->notify->min_length, 0u);
    ASSERT_TRUE(table->layout);
    EXPECT_EQ(table->layout->start, 2u);
    ASSERT_EQ(table->layout->parts.size(), 2u);
    EXPECT_EQ(table->layout->parts[0].type, core::PartType::U16le);
    EXPECT_EQ(table->layout->parts[0].when, "u8[0] & 1");
    // repeat defaults to false when a part leaves it out; the second part sets it.
    EXPECT_FALSE(table->layout->parts[0].repeat);
    EXPECT_EQ(table->layout->parts[1].type, core::PartType::I16le);
    EXPECT_TRUE(table->layout->parts[1].repeat);
    ASSERT_TRUE(table->start);
    EXPECT_EQ(table->start->frames, (std::vector<std::string>{"00", "07 01"}));
    // start omits with_response and every_ms, giving false and 0, while poll sets both.
    EXPECT_FALSE(table->start->with_response);
    EXPECT_EQ(table->start->every_ms, 0u);
    ASSERT_TRUE(table->poll);
    EXPECT_TRUE(table->poll->with_response);
    EXPECT_EQ(table->poll->every_ms, 1000u);
    ASSERT_EQ(table->fields.size(), 1u);
}

// An empty value, ~ and null all leave an optional record or only_when unset, and a verified_on
// that is left out reads as an empty list.
TEST(TableFile, EmptyAndNullForms) {
    auto table = TableSrc::deserialize(replaced("verified_on: [Bike v1]\n", "") +
                                       "instance:\nnotify: ~\nlayout: null\nstart:\npoll: ~\nonly_when:\n");
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(table->verified_on.empty());
    EXPECT_FALSE(table->instance || table->notify || table->layout || table->start || table->poll ||
                 table->only_when);

    // Three match rules with nothing set, written as {}, a bare dash and explicit nulls; a null
    // min_length falls back to 0 just as a missing one does.
    auto rules = TableSrc::deserialize(replaced("  - manufacturer_id: 0x0D9B\n",
                                                "  - {}\n  -\n  - {min_length: ~, name_prefix: ~}\n"));
    ASSERT_TRUE(rules) << rules.error();
    ASSERT_EQ(rules->match.size(), 3u);
    for (const MatchSrc& rule : rules->match) {
        EXPECT_FALSE(rule.manufacturer_id || rule.name_prefix || rule.service || rule.when);
        EXPECT_EQ(rule.min_length, 0u);
    }

    // Nothing after `match:` or `fields:` is an empty list or mapping, left to the compiler to refuse.
    auto empty = TableSrc::deserialize(replaced("  - manufacturer_id: 0x0D9B\nstale_after_ms: 3000\nfields:\n  power: u16le[2]\n",
                                                "stale_after_ms: 3000\nfields:\n"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->match.empty());
    EXPECT_TRUE(empty->fields.empty());
}

// name: 12 is accepted as the text "12", and each field value keeps its scalar text exactly, so
// 1.0 stays "1.0" rather than becoming "1". Fields keep file order: power from BASE first, then
// cadence, speed and heart_rate.
TEST(TableFile, TextsAsWrittenAndFieldMappingsAsValues) {
    auto table = TableSrc::deserialize(replaced("name: Bike", "name: 12") + "  cadence: 0\n  speed: 1.0\n" +
                                       "  heart_rate:\n    value: u8[1]\n    only_when: u8[0] & 1\n");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->name, "12");
    ASSERT_EQ(table->fields.size(), 4u);
    EXPECT_EQ(yaml::yaml_scalar_text(table->fields[0].value), "u16le[2]");
    EXPECT_EQ(yaml::yaml_scalar_text(table->fields[1].value), "0");
    EXPECT_EQ(yaml::yaml_scalar_text(table->fields[2].value), "1.0");
    // A field written as a mapping stays a mapping, and its settings are looked up by key.
    const yaml::Value& settings = table->fields[3].value;
    ASSERT_TRUE(settings.as_mapping());
    EXPECT_EQ(yaml::yaml_scalar_text(*settings.find("only_when")), "u8[0] & 1");
}

// rate_of places the given YAML under the rate setting of a cadence field added after BASE's power
// field, which is why the rate mapping is at fields[1]. A table that fails to read is reported and
// its error returned.
TEST(TableFile, RateSettings) {
    auto rate_of = [](std::string yaml) -> std::expected<RateSrc, std::string> {
        auto table = TableSrc::deserialize(BASE + "  cadence:\n    value: rate\n    rate: " + yaml + "\n");
        EXPECT_TRUE(table) << table.error();
        if (!table) return std::unexpected(table.error());
        return RateSrc::from_value(*table->fields[1].value.find("rate"));
    };
    struct Case {
        const char* what;
        std::string yaml;
        std::string message;
    };
    // These messages carry no path or position, since from_value reads a value that is already
    // parsed. An empty or null rate both report count as missing, count must be text, wraps must
    // be numbers, and time_unit is required while stop_ms is not.
    const Case cases[] = {
        {"empty", "", "missing field `count`"},
        {"null", "~", "missing field `count`"},
        {"a number for count", "{count: 0, time: 'u16le[3]', count_wrap: 65536, time_wrap: 65536, time_unit: 1}",
         "invalid type: integer `0`, expected a string"},
        {"a list", "[1]", "invalid type: sequence, expected struct RateSrc"},
        {"a text", "fast", "invalid type: string \"fast\", expected struct RateSrc"},
        {"a key that is not text", "{5: x}", "invalid type: integer `5`, expected field identifier"},
        {"an unknown key", "{counter: x}",
         "unknown field `counter`, expected one of `count`, `time`, `count_wrap`, `time_wrap`, `time_unit`, "
         "`stop_ms`"},
        {"a word for a wrap", "{count: a, time: b, count_wrap: big}", "invalid type: string \"big\", expected f64"},
        {"missing time_unit", "{count: a, time: b, count_wrap: 1, time_wrap: 2}", "missing field `time_unit`"},
        {"a negative stop", "{count: a, time: b, count_wrap: 1, time_wrap: 2, time_unit: 1, stop_ms: -1}",
         "invalid type: integer `-1`, expected u64"},
    };
    for (const auto& c : cases) {
        auto rate = rate_of(c.yaml);
        ASSERT_FALSE(rate) << c.what;
        EXPECT_EQ(rate.error(), c.message) << c.what;
    }

    // In block form across several lines, count_wrap 65536 and time_wrap 0x10000 both read as
    // 65536.0, time_unit keeps its text 1/1024 as a YAML value, and stop_ms left out defaults to
    // 3000.
    auto text_unit =
        rate_of("\n      count: u16le[1]\n      time: u16le[3]\n      count_wrap: 65536\n      time_wrap: 0x10000\n"
                "      time_unit: 1/1024");
    ASSERT_TRUE(text_unit) << text_unit.error();
    EXPECT_EQ(text_unit->count, "u16le[1]");
    EXPECT_EQ(text_unit->count_wrap, 65536.0);
    EXPECT_EQ(text_unit->time_wrap, 65536.0);
    EXPECT_EQ(yaml::yaml_scalar_text(text_unit->time_unit), "1/1024");
    EXPECT_EQ(text_unit->stop_ms, 3000u);

    // A fractional wrap is accepted, a numeric time_unit keeps the text it was written with
    // (0.0009765625 being 1/1024), and an explicit stop_ms replaces the default.
    auto number_unit =
        rate_of("{count: a, time: b, count_wrap: 1.5, time_wrap: 2, time_unit: 0.0009765625, stop_ms: 500}");
    ASSERT_TRUE(number_unit) << number_unit.error();
    EXPECT_EQ(yaml::yaml_scalar_text(number_unit->time_unit), "0.0009765625");
    EXPECT_EQ(number_unit->stop_ms, 500u);
}

// Only the exact keys value, only_when and rate are known settings; a different case, a trailing
// space or an empty key makes a key unknown.
TEST(TableFile, UnknownSettings) {
    for (std::string_view key : {"value", "only_when", "rate"}) EXPECT_FALSE(is_unknown_setting(key)) << key;
    for (std::string_view key : {"scale", "Value", "rate ", ""}) EXPECT_TRUE(is_unknown_setting(key)) << key;
}

}  // namespace
}  // namespace movra::registry
