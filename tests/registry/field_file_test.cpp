/*
 * Tests the reading and checking of a single field file. FieldSrc::deserialize turns YAML text
 * into a FieldSrc or one error message. field_def and trimmed_description derive the core
 * definition and its description from a FieldSrc. check_field appends rule problems for the file,
 * given its source path, its stem and the fields read before it, while is_field_key is tested on
 * keys alone. Cases start from test::FieldYaml and change one or a few members through with(), so
 * each differs from a baseline that reads and checks cleanly. Messages are compared whole,
 * positions included, so a change to the baseline's layout or to the reader's wording shows up
 * here.
 */
#include "registry/field_file.hpp"

#include <gtest/gtest.h>

#include "support/registry_dir.hpp"

namespace movra::registry {
namespace {

using test::FieldYaml;

// The path check_field puts before each problem it reports; the rule cases build their expected
// texts from the same string.
const std::string SOURCE = "fields/power.yaml";

// Starts from the default FieldYaml and lets the callable change members in place, so each case
// names only what it alters; the auto parameter makes this a function template that accepts any
// lambda.
FieldYaml with(auto change) {
    FieldYaml f;
    change(f);
    return f;
}

TEST(FieldFile, ReaderMessages) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // Every top-level key the reader accepts, in the order its unknown-key message lists them;
    // tolerance is among them though the baseline does not write it.
    const std::string all_keys =
        "one of `id`, `key`, `name`, `unit`, `type`, `decimals`, `min`, `max`, `kind`, `tier`, `tolerance`, "
        "`description`";
    // Errors about the document as a whole, and the hand-written text lacking tier, carry no
    // position. The negative-id text drops the baseline's first six characters so that it begins
    // with id: -1, and the repeated-key case adds a second unit after the baseline's own.
    const Case cases[] = {
        {"empty", "", "EOF while parsing a value"},
        {"comments only", "# power\n\n", "EOF while parsing a value"},
        {"two documents", FieldYaml{}.text() + "---\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"a list", "- id: 1\n", "invalid type: sequence, expected struct FieldSrc"},
        {"a scalar", "power\n", "invalid type: string \"power\", expected struct FieldSrc"},
        {"an empty document", "---\n", "missing field `id` at line 2 column 1"},
        {"an unknown key", with([](FieldYaml& f) { f.extra = "colour: red\n"; }).text(),
         "unknown field `colour`, expected " + all_keys + " at line 11 column 1"},
        {"a repeated key", with([](FieldYaml& f) { f.extra = "unit: kW\n"; }).text(),
         "duplicate field `unit` at line 11 column 1"},
        {"tier missing", "id: 1\nkey: power\nname: Power\nunit: W\ntype: int\nmin: 0\nmax: 1\nkind: state\n"
                         "description: d\n",
         "missing field `tier`"},
        {"a tier with a capital", with([](FieldYaml& f) { f.tier = "Stable"; }).text(),
         "tier: unknown variant `Stable`, expected `experimental` or `stable` at line 9 column 7"},
        {"an unknown type", with([](FieldYaml& f) { f.type = "float"; }).text(),
         "type: unknown variant `float`, expected one of `int`, `decimal`, `list` at line 5 column 7"},
        {"an unknown kind", with([](FieldYaml& f) { f.kind = "rate"; }).text(),
         "kind: unknown variant `rate`, expected one of `instantaneous`, `event`, `cumulative`, `state` at line 8 "
         "column 7"},
        {"a negative id", "id: -1\n" + FieldYaml{}.text().substr(6),
         "id: invalid type: integer `-1`, expected u32 at line 1 column 5"},
        {"decimals above 255", with([](FieldYaml& f) { f.decimals = "256"; }).text(),
         "decimals: invalid value: integer `256`, expected u8 at line 6 column 11"},
        {"a word for min", with([](FieldYaml& f) { f.min = "low"; }).text(),
         "min: invalid type: string \"low\", expected f64 at line 6 column 6"},
        {"an unknown tolerance key", with([](FieldYaml& f) { f.extra = "tolerance:\n  abs: 1\n  rel: 2\n"; }).text(),
         "tolerance: unknown field `rel`, expected `abs` or `pct` at line 13 column 3"},
        {"a repeated tolerance key", with([](FieldYaml& f) { f.extra = "tolerance: {pct: 1, pct: 2}\n"; }).text(),
         "tolerance: duplicate field `pct` at line 11 column 21"},
        {"a tolerance that is a list", with([](FieldYaml& f) { f.extra = "tolerance: [1, 2]\n"; }).text(),
         "tolerance: invalid type: sequence, expected struct Tolerance at line 11 column 12"},
        {"a word for abs", with([](FieldYaml& f) { f.extra = "tolerance: {abs: some}\n"; }).text(),
         "tolerance.abs: invalid type: string \"some\", expected f64 at line 11 column 18"},
    };
    // ASSERT_FALSE ends the test at the first case that parses, before error() would be read from
    // a success.
    for (const auto& c : cases) {
        auto field = FieldSrc::deserialize(c.text);
        ASSERT_FALSE(field) << c.what;
        EXPECT_EQ(field.error(), c.message) << c.what;
    }
}

// Besides the members set here, field_def keeps the baseline's id 1, unit W, decimals 0 and min 0.
// A tolerance that is absent, a bare key, null or an empty map all give Tolerance{}.
TEST(FieldFile, ReadsIntoADefinitionWithDefaults) {
    auto field = FieldSrc::deserialize(with([](FieldYaml& f) {
                                           // Single quotes are YAML quoting, so the name keeps
                                           // both spaces and field_def returns " Power "
                                           // untrimmed.
                                           f.name = "' Power '";
                                           f.description = "\"\\u00a0Power at the cranks. \"";
                                           f.kind = "cumulative";
                                           f.type = "decimal";
                                           f.tier = "stable";
                                           // 1e4 is read as a number and appears as max 10000 in
                                           // the expected FieldDef.
                                           f.max = "1e4";
                                       }).text());
    ASSERT_TRUE(field) << field.error();
    EXPECT_EQ(field->tolerance, Tolerance{});
    // The positional order of FieldDef used here is key, id, name, unit, type, decimals, min, max,
    // kind, tier.
    EXPECT_EQ(field_def(*field), (core::FieldDef{"power", 1, " Power ", "W", core::FieldType::Decimal, 0, 0, 10000,
                                                 core::SampleKind::Cumulative, core::Tier::Stable}));
    EXPECT_EQ(trimmed_description(*field), "Power at the cranks.");

    for (std::string tolerance : {"tolerance:\n", "tolerance: ~\n", "tolerance: {}\n"}) {
        auto empty = FieldSrc::deserialize(with([&](FieldYaml& f) { f.extra = tolerance; }).text());
        ASSERT_TRUE(empty) << tolerance << empty.error();
        EXPECT_EQ(empty->tolerance, Tolerance{}) << tolerance;
    }
    // Members are matched by name, not by order: pct 2.5 and abs -1 give Tolerance{-1, 2.5}, so
    // abs is the first member, and the reader does not refuse a negative abs.
    auto given = FieldSrc::deserialize(with([](FieldYaml& f) { f.extra = "tolerance:\n  pct: 2.5\n  abs: -1\n"; }).text());
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given->tolerance, (Tolerance{-1, 2.5}));
}

// Each case must parse; check_field then gets the case's stem and no earlier fields. Problems come
// in a fixed order, shown whole by the last case: key form, file name, id 0, min above max, int
// with decimals, more than 4 decimals, blank name or description.
TEST(FieldFile, RulesInTheirOrder) {
    struct Case {
        const char* what;
        FieldYaml field;
        std::string stem;
        std::vector<std::string> problems;
    };
    const std::string source = SOURCE;
    const Case cases[] = {
        {"a valid field", FieldYaml{}, "power", {}},
        {"int with one decimal", with([](FieldYaml& f) { f.decimals = "1"; }), "power",
         {source + ": an int field has no decimals"}},
        {"int with five decimals", with([](FieldYaml& f) { f.decimals = "5"; }), "power",
         {source + ": an int field has no decimals", source + ": at most 4 decimals"}},
        {"decimal with five decimals", with([](FieldYaml& f) { f.type = "decimal"; f.decimals = "5"; }), "power",
         {source + ": at most 4 decimals"}},
        {"decimal with four decimals", with([](FieldYaml& f) { f.type = "decimal"; f.decimals = "4"; }), "power", {}},
        {"a key of 41 characters", with([](FieldYaml& f) { f.key = "p" + std::string(40, 'x'); }), "power",
         {source + ": key 'p" + std::string(40, 'x') + "' must be lower case letters, digits and _",
          source + ": the file must be named p" + std::string(40, 'x') + ".yaml"}},
        {"a key of 40 characters", with([](FieldYaml& f) { f.key = "p" + std::string(39, '_'); }),
         "p" + std::string(39, '_'), {}},
        {"a capital, named after it", with([](FieldYaml& f) { f.key = "Power"; }), "Power",
         {source + ": key 'Power' must be lower case letters, digits and _"}},
        {"a hyphen", with([](FieldYaml& f) { f.key = "heart-rate"; }), "heart-rate",
         {source + ": key 'heart-rate' must be lower case letters, digits and _"}},
        {"a leading digit", with([](FieldYaml& f) { f.key = "2power"; }), "2power",
         {source + ": key '2power' must be lower case letters, digits and _"}},
        {"a leading underscore", with([](FieldYaml& f) { f.key = "_power"; }), "_power",
         {source + ": key '_power' must be lower case letters, digits and _"}},
        {"an empty key", with([](FieldYaml& f) { f.key = "''"; }), "power",
         {source + ": key '' must be lower case letters, digits and _", source + ": the file must be named .yaml"}},
        {"a file named after another key", FieldYaml{}, "cadence", {source + ": the file must be named power.yaml"}},
        {"a stem with a further dot", FieldYaml{}, "power.notes",
         {source + ": the file must be named power.yaml"}},
        {"id 0", with([](FieldYaml& f) { f.id = 0; }), "power", {source + ": id 0 is not allowed"}},
        {"min equal to max", with([](FieldYaml& f) { f.min = "10"; f.max = "10"; }), "power", {}},
        {"min above max", with([](FieldYaml& f) { f.min = "10.5"; f.max = "10"; }), "power",
         {source + ": min is above max"}},
        {"min not a number", with([](FieldYaml& f) { f.min = ".nan"; }), "power", {}},
        {"a blank name", with([](FieldYaml& f) { f.name = "'   '"; }), "power",
         {source + ": name and description are required"}},
        {"an empty description", with([](FieldYaml& f) { f.description = "''"; }), "power",
         {source + ": name and description are required"}},
        {"nothing after description", with([](FieldYaml& f) { f.description = ""; }), "power",
         {source + ": name and description are required"}},
        {"both blank, Unicode spaces", with([](FieldYaml& f) { f.name = "\"\\u3000\""; f.description = "\"\\t\\u2028\""; }),
         "power", {source + ": name and description are required"}},
        {"an empty unit", with([](FieldYaml& f) { f.unit = "''"; }), "power", {}},
        {"everything at once",
         with([](FieldYaml& f) {
             // Every rule fails at once; decimals 9 breaks both the int rule and the limit of 4.
             f.key = "Bad";
             f.id = 0;
             f.min = "3";
             f.max = "2";
             f.decimals = "9";
             f.name = "' '";
         }),
         "power",
         {source + ": key 'Bad' must be lower case letters, digits and _", source + ": the file must be named Bad.yaml",
          source + ": id 0 is not allowed", source + ": min is above max", source + ": an int field has no decimals",
          source + ": at most 4 decimals", source + ": name and description are required"}},
    };
    for (const auto& c : cases) {
        auto field = FieldSrc::deserialize(c.field.text());
        ASSERT_TRUE(field) << c.what << ": " << field.error();
        std::vector<std::string> problems;
        // With no earlier fields the repeated-id rule has nothing to compare against; it is tested
        // on its own below.
        check_field(*field, SOURCE, c.stem, {}, problems);
        EXPECT_EQ(problems, c.problems) << c.what;
    }
}

// Id 7 is held by both cadence and power, and only the first, cadence, is named. Problems already
// in the vector stay, and the new one is appended after them.
TEST(FieldFile, RepeatedIdNamesTheFirstEarlierField) {
    std::vector<core::FieldDef> earlier;
    earlier.push_back(core::FieldDef{.key = "cadence", .id = 7});
    earlier.push_back(core::FieldDef{.key = "heart_rate", .id = 8});
    earlier.push_back(core::FieldDef{.key = "power", .id = 7});
    auto field = FieldSrc::deserialize(with([](FieldYaml& f) { f.id = 7; f.key = "speed"; }).text());
    ASSERT_TRUE(field);
    std::vector<std::string> problems{"an earlier problem"};
    check_field(*field, "fields/speed.yaml", "speed", earlier, problems);
    EXPECT_EQ(problems, (std::vector<std::string>{"an earlier problem",
                                                  "fields/speed.yaml: id 7 is already used by 'cadence'"}));
}

// A key starts with a lower-case letter, followed by lower-case letters, digits or _, up to 40
// characters. Path separators, dots, spaces and the UTF-8 bytes of é are refused.
TEST(FieldFile, FieldKeys) {
    for (std::string_view key : {"p", "power", "heart_rate", "w2", "a_1_b"}) EXPECT_TRUE(is_field_key(key)) << key;
    for (std::string_view key : {"", "Power", "1p", "_p", "p-q", "p.q", "p q", "../p", "p/q", "caf\xC3\xA9"})
        EXPECT_FALSE(is_field_key(key)) << key;
    // 40 characters is the longest accepted key; 41 is refused.
    EXPECT_TRUE(is_field_key(std::string(40, 'p')));
    EXPECT_FALSE(is_field_key(std::string(41, 'p')));
}

}  // namespace
}  // namespace movra::registry
