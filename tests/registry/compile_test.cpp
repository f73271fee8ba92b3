/*
 * Tests table compilation. TableText builds YAML text from a broadcast base table or a notify base
 * table, and each case changes a key or two. compile() runs compile_table against the file name S
 * and the field keys in KEYS, and collects the table, the problem messages and the drafts. The
 * case tests compare the exact messages in their exact order, and expect a table only when the
 * list of problems is empty. The last tests compile a draft against a registry of three fields
 * through compile_table_text: a clean table gives a one-table registry, and a table with faults
 * gives either the compiler's problems or the decoding core's single message.
 */
#include "registry/compile.hpp"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "registry/table_file.hpp"
#include "support/core_builders.hpp"

namespace movra::registry {
namespace {

// A table text kept as its top-level keys, so that a case changes one key and keeps the rest.
class TableText {
public:
    // `value` follows "key:" as written: a scalar after a blank, or an indented block.
    TableText& set(const std::string& key, const std::string& value) {
        // Replacing a value in place keeps the key where it was. For example, setting "id" on
        // base() leaves id as the first line of the text, so a case changes only that one value.
        for (auto& [k, v] : keys_) {
            if (k == key) {
                v = value;
                return *this;
            }
        }
        // A key not yet present goes last. notify_base() adds notify, start and poll this way, so
        // they come after fields.
        keys_.emplace_back(key, value);
        return *this;
    }
    TableText& drop(const std::string& key) {
        // Removes every pair with this key. Dropping a key that is absent changes nothing.
        std::erase_if(keys_, [&](const auto& kv) { return kv.first == key; });
        return *this;
    }
    // Moves a key to the front, for cases about the order of the messages.
    TableText& first(const std::string& key) {
        // The key must already be set. rotate over [begin, it, it + 1) moves the found pair to the
        // front and keeps the others in their order. With base(), first("fields") gives fields,
        // id, name, and so on.
        auto it = std::find_if(keys_.begin(), keys_.end(), [&](const auto& kv) { return kv.first == key; });
        std::rotate(keys_.begin(), it, it + 1);
        return *this;
    }
    std::string text() const {
        std::string out;
        // A value that starts with a newline is a block, so it follows "key:" directly. Any other
        // value gets a blank first. For example, "id: demo-bike\n" versus "verified_on:\n  - Demo
        // Bike fw 1.2\n".
        for (const auto& [k, v] : keys_) out += k + ":" + (v.starts_with("\n") ? v : " " + v) + "\n";
        return out;
    }

private:
    // A vector rather than a map, so the keys are written in the order they were set. The cases
    // about message order depend on that.
    std::vector<std::pair<std::string, std::string>> keys_;
};

// A broadcast bike: one rule with a condition, a table condition, an instance, a layout of three
// parts, a plain field and a field with a rate.
TableText base() {
    // Each block value below begins with a newline so that text() writes it as an indented block
    // under its key.
    TableText t;
    t.set("id", "demo-bike")
        .set("name", "Demo Bike")
        .set("reader", "broadcast")
        .set("version", "1")
        .set("status", "experimental")
        .set("provenance", "measured on the bench")
        .set("verified_on", "\n  - Demo Bike fw 1.2")
        .set("match", "\n  - manufacturer_id: 0x0D9B\n    when: u8[0] == 1")
        .set("only_when", "u8[1] != 0")
        .set("instance", "\n  label: Bike\n  value: u8[2]")
        .set("stale_after_ms", "3000")
        .set("layout",
             "\n  start: 3\n  parts:\n    - name: power\n      type: u16le\n    - name: crank_time\n      type: u16le"
             "\n    - name: revs\n      type: u16le")
        .set("fields",
             "\n  power: power\n  cadence:\n    value: rate * 60\n    rate:\n      count: revs\n      time: crank_time"
             "\n      count_wrap: 65536\n      time_wrap: 65536\n      time_unit: 1/1024");
    // The rate reads revs as its counter and crank_time as its time, and both wrap at 65536.
    // time_unit 1/1024 is read as an expression.
    return t;
}

// The same device read over a connection: found by name, notified values, start and poll frames.
TableText notify_base() {
    // instance is dropped, the match rule finds the device by name, and the three records that
    // belong only to notify tables are added after the base keys.
    return base()
        .set("reader", "notify")
        .set("match", "\n  - name_prefix: Demo")
        .drop("instance")
        .set("notify", "\n  service: '1826'\n  characteristic: 2ad2")
        .set("start", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['01 02']")
        .set("poll", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['03']\n  every_ms: 1000");
}

// The source name that prefixes every problem message. It is also the file name that the id is
// checked against, as in "the file must be named other.yaml".
const std::string S = "tables/demo-bike.yaml";

// Wraps a test builder's expression in an optional so it compares directly with the optional
// expressions of the compiled table.
std::optional<core::Expr> tree(const test::X& x) { return x.e; }
// The only field keys the compile accepts. Any other key, such as torque, gives "is not in
// registry/fields".
const std::set<std::string> KEYS = {"cadence", "forces", "power"};

// The three outputs of one compile_table call, kept together so each test can check them side by
// side.
struct Compiled {
    std::optional<core::Table> table;
    std::vector<std::string> problems;
    std::set<std::string> drafts;
};

// expected_id defaults to the id in base(). Passing nullopt skips the file-name check, as the "no
// expected id" case shows.
Compiled compile(const std::string& text, std::optional<std::string_view> expected_id = "demo-bike") {
    Compiled c;
    // problems and drafts are out parameters. compile_table adds to them and returns the table
    // only when it compiles.
    c.table = compile_table(text, S, expected_id, KEYS, c.problems, c.drafts);
    return c;
}

// Checks that each key of both base tables arrives in the compiled table.
TEST(CompileTable, BaseTablesCompile) {
    Compiled c = compile(base().text());
    ASSERT_TRUE(c.table) << ::testing::PrintToString(c.problems);
    const core::Table& t = *c.table;
    EXPECT_EQ(t.id, "demo-bike");
    EXPECT_EQ(t.reader, core::Reader::Broadcast);
    ASSERT_EQ(t.match.size(), 1u);
    // The hex value 0x0D9B in the match rule is 13·256 + 9·16 + 11 = 3483.
    EXPECT_EQ(t.match[0].manufacturer_id, 3483);
    EXPECT_EQ(t.match[0].when, tree(test::u8(0) == 1));
    EXPECT_EQ(t.only_when, tree(test::u8(1) != 0));
    ASSERT_TRUE(t.instance);
    EXPECT_EQ(t.instance->label, "Bike");
    ASSERT_TRUE(t.layout);
    EXPECT_EQ(t.layout->start, 3u);
    ASSERT_EQ(t.layout->parts.size(), 3u);
    EXPECT_EQ(t.layout->parts[1].name, "crank_time");
    ASSERT_EQ(t.fields.size(), 2u);
    EXPECT_EQ(t.fields[0].key, "power");
    // The plain field "power: power" names the first layout part, so its value becomes part 0.
    EXPECT_EQ(t.fields[0].value, tree(test::part(0)));
    EXPECT_EQ(t.fields[1].key, "cadence");
    // "rate * 60" turns into the rate builder times 60. The counter and the time below refer to
    // parts by position: revs is 2 and crank_time is 1.
    EXPECT_EQ(t.fields[1].value, tree(test::rate() * 60));
    ASSERT_TRUE(t.fields[1].rate);
    EXPECT_EQ(t.fields[1].rate->count, tree(test::part(2)));
    EXPECT_EQ(t.fields[1].rate->time, tree(test::part(1)));
    // 1/1024 is exactly 0.0009765625 as a double, so an exact comparison holds.
    EXPECT_EQ(t.fields[1].rate->time_unit, 0.0009765625);
    // Equal to the base table's stale_after_ms of 3000, since the rate sets no stop time of its
    // own.
    EXPECT_EQ(t.fields[1].rate->stop_ms, 3000u);
    EXPECT_FALSE(t.start);
    // The base status is experimental, so no draft is collected.
    EXPECT_TRUE(c.drafts.empty());

    Compiled n = compile(notify_base().text());
    ASSERT_TRUE(n.table) << ::testing::PrintToString(n.problems);
    ASSERT_TRUE(n.table->notify);
    EXPECT_EQ(n.table->notify->characteristic, "2ad2");
    ASSERT_TRUE(n.table->start && n.table->poll);
    // The frame text '01 02' becomes one frame holding the two bytes 1 and 2.
    EXPECT_EQ(n.table->start->frames, (std::vector<core::Frame>{{1, 2}}));
    EXPECT_EQ(n.table->poll->every_ms, 1000u);
}

// One edit and the messages it must give. The list is compared whole and in order, so a missing,
// extra or reordered message fails the case.
struct Case {
    std::string what;
    std::function<TableText()> table;
    std::vector<std::string> problems;  // empty: the table compiles
    // The id the file name implies. Cases that change the id set it to the same value, so that
    // only the id rule is tested.
    std::optional<std::string> expected_id = "demo-bike";
};

TEST(CompileTable, OneEditEachGivesItsProblems) {
    const std::vector<Case> cases = {
        // Reading.
        {"two documents", [] { return base().set("fields", "{}\n---\nid: x"); },
         {S + ": deserializing from YAML containing more than one document is not supported"}},
        {"a missing key ends the reading", [] { return base().drop("stale_after_ms").set("id", "BAD"); },
         {S + ": missing field `stale_after_ms`"}},
        // Id and file name.
        {"upper-case id", [] { return base().set("id", "Demo-Bike"); },
         {S + ": id 'Demo-Bike' must be lower case letters, digits and -",
          S + ": the file must be named Demo-Bike.yaml"}},
        {"upper-case id named after itself", [] { return base().set("id", "Demo-Bike"); },
         {S + ": id 'Demo-Bike' must be lower case letters, digits and -"}, "Demo-Bike"},
        {"id of 61 bytes", [] { return base().set("id", "a" + std::string(60, 'b')); },
         {S + ": id 'a" + std::string(60, 'b') + "' must be lower case letters, digits and -"},
         "a" + std::string(60, 'b')},
        {"id of 60 bytes", [] { return base().set("id", "a" + std::string(59, '-')); }, {},
         "a" + std::string(59, '-')},
        {"id starting with a digit", [] { return base().set("id", "2bike"); },
         {S + ": id '2bike' must be lower case letters, digits and -"}, "2bike"},
        {"another file name", [] { return base().set("id", "other"); }, {S + ": the file must be named other.yaml"}},
        {"no expected id", [] { return base().set("id", "other"); }, {}, std::nullopt},
        // Reader and notify record.
        {"unknown reader", [] { return base().set("reader", "Notify"); },
         {S + ": reader 'Notify' does not exist (readers: broadcast, notify)"}},
        {"unknown reader with a notify record", [] { return notify_base().set("reader", "Notify").drop("start").drop("poll"); },
         {S + ": reader 'Notify' does not exist (readers: broadcast, notify)",
          S + ": `notify:` (service and characteristic) goes with `reader: notify`, and only with it"}},
        {"notify reader without a notify record", [] { return notify_base().drop("notify"); },
         {S + ": `notify:` (service and characteristic) goes with `reader: notify`, and only with it"}},
        {"broadcast reader with a notify record", [] { return base().set("notify", "\n  service: a\n  characteristic: b"); },
         {S + ": `notify:` (service and characteristic) goes with `reader: notify`, and only with it"}},
        // Status, provenance, verified_on, version, stale time.
        {"status in capitals", [] { return base().set("status", "Draft"); },
         {S + ": status must be draft, experimental or stable"}},
        {"blank provenance", [] { return base().set("provenance", "'  \t'"); },
         {S + ": provenance is required: say where the knowledge of this device comes from"}},
        {"no verified_on", [] { return base().drop("verified_on"); },
         {S + ": verified_on is required: the device and firmware this was checked on"}},
        {"version 0", [] { return base().set("version", "0"); }, {S + ": version starts at 1"}},
        {"stale 499", [] { return base().set("stale_after_ms", "499"); },
         {S + ": stale_after_ms must be between 500 and 60000"}},
        {"stale 60001", [] { return base().set("stale_after_ms", "60001"); },
         {S + ": stale_after_ms must be between 500 and 60000"}},
        {"stale 500", [] { return base().set("stale_after_ms", "500"); }, {}},
        {"stale 60000", [] { return base().set("stale_after_ms", "60000"); }, {}},
        // Match rules.
        {"no match rule", [] { return base().set("match", "[]"); }, {S + ": at least one match rule is required"}},
        {"broadcast rule with only a service", [] { return base().set("match", "\n  - service: '1826'"); },
         {S + ": match rule 1: a rule without manufacturer_id needs name_prefix",
          S + ": match rule 1: `service` is for notify tables"}},
        {"blank name prefix is none", [] { return base().set("match", "\n  - name_prefix: Demo\n  - name_prefix: '  '"); },
         {S + ": match rule 2: a rule without manufacturer_id needs name_prefix"}},
        {"notify rule with only a bad condition", [] { return notify_base().set("match", "\n  - when: u8[0] =="); },
         {S + ": match rule 1: give a name_prefix, a manufacturer_id or an advertised service",
          S + ": match rule 1: `when` reads a broadcast payload and has no meaning in a notify table",
          S + ": match rule 1 when: 'u8[0] ==': the expression ends too early"}},
        {"notify rule with only a service", [] { return notify_base().set("match", "\n  - service: '1826'"); }, {}},
        // Conditions see no part names.
        {"table condition naming a part", [] { return base().set("only_when", "power > 0"); },
         {S + ": only_when: 'power > 0': 'power' is not known (a byte read is written like u8[3])"}},
        {"instance naming a part", [] { return base().set("instance", "\n  label: Bike\n  value: revs"); },
         {S + ": instance: 'revs': 'revs' is not known (a byte read is written like u8[3])"}},
        // Layout.
        {"layout of no parts",
         [] { return base().set("layout", "\n  start: 0\n  parts: []").set("fields", "\n  power: u16le[0]"); },
         {S + ": layout: between 1 and 32 parts"}},
        {"layout of 33 parts",
         [] {
             // Thirty-three valid parts, then a 34th named Bad. The count message comes first, and
             // Bad's name and condition are still checked after it.
             std::string parts;
             for (int i = 0; i < 33; ++i) parts += "\n    - {name: p" + std::to_string(i) + ", type: u8}";
             parts += "\n    - {name: Bad, type: u8, when: 'x'}";
             // p32 is the 33rd part, so the fields themselves add no problem.
             return base().set("layout", "\n  start: 0\n  parts:" + parts).set("fields", "\n  power: p32");
         },
         {S + ": layout: between 1 and 32 parts",
          S + ": layout part 'Bad': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part 'Bad' when: 'x': 'x' is not known (a byte read is written like u8[3])"}},
        {"part names",
         [] {
             // crank_time and the first c2 are valid. The second c2 is a duplicate. '' is a quoted
             // empty name. The expected messages follow the order of the parts.
             std::string parts;
             for (auto name : {"crank_time", "c2", "Cadence", "2c", "rate", "wheel", "crank-time", "''", "c2"})
                 parts += std::string("\n    - {name: ") + name + ", type: u8}";
             // A badly named part stays visible to the field expressions.
             return base().set("layout", "\n  start: 0\n  parts:" + parts).set("fields", "\n  power: Cadence + c2");
         },
         {S + ": layout part 'Cadence': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part '2c': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part 'rate': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part 'wheel': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part 'crank-time': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part '': names are lower case letters, digits and _, not rate or wheel, and each used once",
          S + ": layout part 'c2': names are lower case letters, digits and _, not rate or wheel, and each used once"}},
        // Fields.
        {"no fields", [] { return base().set("fields", "{}"); }, {S + ": no fields"}},
        {"a key that is not text", [] { return base().set("fields", "\n  5: u8[0]\n  power: power"); },
         {S + ": a field name is not text"}},
        {"a key of no field file", [] { return base().set("fields", "\n  torque: u8[0]\n  power: power"); },
         {S + ": field 'torque' is not in registry/fields"}},
        {"unknown settings", [] { return base().set("fields", "\n  power:\n    value: power\n    scale: 2\n    offset: 1"); },
         {S + ": field 'power': unknown setting scale, offset"}},
        {"plain values without text",
         [] { return base().set("fields", "\n  power: true\n  cadence: ~\n  forces: [1]"); },
         {S + ": field 'power' has no value", S + ": field 'cadence' has no value", S + ": field 'forces' has no value"}},
        {"settings without a value", [] { return base().set("fields", "\n  power:\n    only_when: power > 0"); },
         {S + ": field 'power' has no value"}},
        {"plain numbers are expressions", [] { return base().set("fields", "\n  power: 150\n  cadence: 1.0"); }, {}},
        // A float in exponent form is written as such, which the expression grammar does not read;
        // a tagged value gives no expression at all.
        {"exponent floats and tagged values",
         [] { return base().set("fields", "\n  power: 1e20\n  cadence: !unit 5"); },
         {S + ": field 'power': '1e20': unexpected text after the expression", S + ": field 'cadence' has no value"}},
        {"value and condition both failing",
         [] { return base().set("fields", "\n  power:\n    value: torque\n    only_when: u8["); },
         {S + ": field 'power': 'torque': 'torque' is not a part of the layout (power, crank_time, revs)",
          S + ": field 'power' only_when: 'u8[': u8[…] needs a byte position"}},
        {"reading rate without a rate", [] { return base().set("fields", "\n  power:\n    value: power\n    only_when: rate > 1"); },
         {S + ": field 'power' reads `rate` but has no `rate:`"}},
        {"empty rate", [] { return base().set("fields", "\n  cadence:\n    value: 1\n    rate:"); },
         {S + ": field 'cadence' rate: missing field `count`"}},
        {"a counter written as a number",
         [] {
             // count must be a string, so the number 0 already fails when the YAML is read, with
             // the reader's type message.
             return base().set("fields", "\n  cadence:\n    rate: {count: 0, time: crank_time, count_wrap: 1, time_wrap: 1, "
                                         "time_unit: 1}");
         },
         {S + ": field 'cadence' rate: invalid type: integer `0`, expected a string"}},
        {"a time unit that reads bytes",
         [] {
             // A time_unit that reads bytes gives only the general rate message.
             return base().set("fields", "\n  cadence:\n    rate: {count: revs, time: crank_time, count_wrap: 1, "
                                         "time_wrap: 1, time_unit: 'u8[0]'}");
         },
         {S + ": field 'cadence' rate: count, time and a time_unit above 0 are needed"}},
        {"time units of zero, of 1/0, of a part, and a bad counter",
         [] {
             // cadence has a zero time unit and power has 1/0, and each gets the general message.
             // forces has a part as its time unit and a broken counter, and gets three messages in
             // the order time_unit, count, general.
             return base().set("fields",
                               "\n  cadence:\n    value: rate\n    rate: {count: revs, time: crank_time, count_wrap: 1, "
                               "time_wrap: 1, time_unit: 0}"
                               "\n  power:\n    value: rate\n    rate: {count: revs, time: crank_time, count_wrap: 1, "
                               "time_wrap: 1, time_unit: 1/0}"
                               "\n  forces:\n    value: rate\n    rate: {count: 'revs +', time: crank_time, count_wrap: 1, "
                               "time_wrap: 1, time_unit: revs}");
         },
         {S + ": field 'cadence' rate: count, time and a time_unit above 0 are needed",
          S + ": field 'power' rate: count, time and a time_unit above 0 are needed",
          S + ": field 'forces' rate time_unit: 'revs': 'revs' is not known (a byte read is written like u8[3])",
          S + ": field 'forces' rate count: 'revs +': the expression ends too early",
          S + ": field 'forces' rate: count, time and a time_unit above 0 are needed"}},
        // Writes.
        {"bad frames and a poll without interval",
         [] {
             // '0x01' has a prefix that the frame reader rejects. '02' alone would pass. The poll
             // record has no every_ms.
             return notify_base()
                 .set("start", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['0x01', '02']")
                 .set("poll", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['03']");
         },
         {S + ": start: '0x01' is not hex bytes", S + ": poll needs every_ms"}},
        // The messages follow the checks, not the keys in the file.
        {"fields written before the match rules",
         [] { return base().set("fields", "\n  torque: 1").first("fields").set("match", "[]").set("version", "0"); },
         {S + ": version starts at 1", S + ": at least one match rule is required",
          S + ": field 'torque' is not in registry/fields"}},
    };
    // Each case builds its text anew, so no edit carries over to the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.table().text();
        Compiled got = compile(text, c.expected_id);
        EXPECT_EQ(got.problems, c.problems) << text;
        // A table comes back exactly when no problem was reported.
        EXPECT_EQ(got.table.has_value(), c.problems.empty());
    }
}

// The inputs are empty text, an unclosed flow sequence, a null and a top-level sequence. None of
// them deserializes into the table source.
TEST(CompileTable, UnreadableTextIsOneProblem) {
    for (std::string text : {"", "id: [", "~", "- 1"}) {
        SCOPED_TRACE(text);
        Compiled got = compile(text);
        auto read = TableSrc::deserialize(text);
        ASSERT_FALSE(read.has_value());
        // The one message is the deserializer's own error with the file name in front.
        EXPECT_EQ(got.problems, std::vector<std::string>{S + ": " + read.error()});
        EXPECT_FALSE(got.table);
    }
}

// A draft status adds the id to drafts only when the whole table compiles. With version 0 as well,
// nothing is added.
TEST(CompileTable, ADraftIsCollectedOnlyWhenItCompiles) {
    Compiled good = compile(base().set("status", "draft").text());
    EXPECT_TRUE(good.table);
    EXPECT_EQ(good.drafts, std::set<std::string>{"demo-bike"});

    Compiled bad = compile(base().set("status", "draft").set("version", "0").text());
    EXPECT_FALSE(bad.table);
    EXPECT_TRUE(bad.drafts.empty());
}

// problems already holds a message from another file. The table still compiles and the count stays
// 1, so compile_table added nothing and judged only its own text.
TEST(CompileTable, EarlierProblemsDoNotStopACleanTable) {
    std::vector<std::string> problems = {"fields/power.yaml: id 0 is not allowed"};
    std::set<std::string> drafts;
    auto table = compile_table(base().text(), S, "demo-bike", KEYS, problems, drafts);
    EXPECT_TRUE(table);
    EXPECT_EQ(problems.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// A draft text: compiled against a registry's fields, then checked by the decoding core.

Registry registry_of_fields() {
    // Three fields whose keys match KEYS. The tolerance, the descriptions and a draft from
    // elsewhere let the test see what the one-table registry keeps and what it drops.
    Registry r;
    r.bundle.fields = {test::field("power", core::FieldType::Int, 0, 0, 2000, core::SampleKind::Instantaneous, 1),
                       test::field("cadence", core::FieldType::Decimal, 1, 0, 250, core::SampleKind::Instantaneous, 2),
                       test::field("forces", core::FieldType::List, 0, 0, 500, core::SampleKind::Instantaneous, 3)};
    r.tolerances["power"] = Tolerance{5, 0};
    r.descriptions["power"] = "Power at the cranks.";
    r.descriptions["forces"] = "Force of each pedal stroke.";
    r.drafts = {"older-draft"};
    return r;
}

// The fields, tolerances and descriptions are kept. The registry holds only the compiled table, at
// version 1. drafts comes back empty: older-draft is gone and demo-bike is not added.
TEST(CompileTableText, ACleanDraftBecomesAOneTableRegistry) {
    Registry fields = registry_of_fields();
    auto got = compile_table_text(fields, base().set("status", "draft").text());
    ASSERT_TRUE(got.has_value()) << ::testing::PrintToString(got.error());
    EXPECT_EQ(got->bundle.fields, fields.bundle.fields);
    ASSERT_EQ(got->bundle.tables.size(), 1u);
    EXPECT_EQ(got->bundle.tables[0].id, "demo-bike");
    EXPECT_EQ(got->bundle.version, 1u);
    EXPECT_EQ(got->tolerances, fields.tolerances);
    EXPECT_EQ(got->descriptions, fields.descriptions);
    EXPECT_TRUE(got->drafts.empty());
}

// Every case fails. got.error() is compared in full, so no extra message may appear.
TEST(CompileTableText, CompilerProblemsOrTheCoresOneMessage) {
    const std::vector<std::pair<TableText, std::vector<std::string>>> cases = {
        // The compiler's problems, under the source name "table"; the id need not match a file.
        {base().set("id", "other").set("version", "0").set("fields", "\n  torque: 1"),
         {"table: version starts at 1", "table: field 'torque' is not in registry/fields"}},
        // Faults only the decoding core sees come back as its one message.
        {notify_base().set("poll", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['03']\n  every_ms: 100"),
         {"table demo-bike: poll every_ms must be at least 200"}},
        {notify_base().set("start", "\n  service: '1826'\n  characteristic: 00002AD9-0000-1000-8000-00805F9B34FB"
                                    "\n  frames: ['00']"),
         {"table demo-bike: start writes to a control point (2ad9): that is control, which MOVRA does not do"}},
        {base().set("start", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['00']"),
         {"table demo-bike: start goes with reader: notify"}},
        {notify_base().set("start", "\n  service: '1826'\n  characteristic: 2ad3\n  frames: []"),
         {"table demo-bike: start: 1 to 16 frames of 1 to 64 bytes"}},
        {base().set("fields", "\n  forces: power"),
         {"table demo-bike: field forces: a list field reads the repeating part, and only a list field does"}},
        {base().set("instance", "\n  label: Bike\n  value: rate"),
         {"table demo-bike: match rules, only_when and instance read fixed positions only"}},
        {base()
             .set("layout", "\n  start: 0\n  parts:\n    - {name: power, type: u16le, when: rate > 0}")
             .set("fields", "\n  power: power"),
         {"table demo-bike: layout part power: present_when reads fixed positions only"}},
        {base().set("fields", "\n  cadence:\n    value: rate\n    rate: {count: rate, time: crank_time, count_wrap: 1, "
                              "time_wrap: 1, time_unit: 1}"),
         {"table demo-bike: field cadence: the rate's counter, time, wraps (above 0) or stop time (at most 60 s) are not "
          "right"}},
        // A file fault and a core fault together: only the file fault.
        {base().set("version", "0").set("fields", "\n  forces: power"), {"table: version starts at 1"}},
    };
    // A fresh registry for each case, compiled from the table's text alone.
    for (const auto& [table, problems] : cases) {
        SCOPED_TRACE(table.text());
        auto got = compile_table_text(registry_of_fields(), table.text());
        ASSERT_FALSE(got.has_value());
        // Compiler problems use the source name "table" and no file-name check, since id "other"
        // gives no naming message. Core messages use "table <id>:". In the last case the file's
        // fault hides the core's.
        EXPECT_EQ(got.error(), problems);
    }
}

}  // namespace
}  // namespace movra::registry
