/*
 * Checks the YAML text that a draft table is built from: an open source with its capture lines,
 * plus a TableDesign whose blank parts fall back to values taken from the source. Two built
 * sources drive most cases: a broadcast one with company 0059 adverts, and a connected one with a
 * GATT table and notifications on 2ad2. The match rule, reader, service and min_length come from
 * the chosen stream and the capture, while names, ids and text values go through
 * table_id_from_name and yaml_quote. Separate tests cover table_defaults, which must agree with
 * the draft, and the field file written for a new field.
 */
#include "studio/workbench/draft_table_text.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "studio/workbench/new_field.hpp"
#include "support/capture_packets.hpp"

namespace movra::studio {
namespace {

using ::movra::test::adv;
using ::movra::test::notify;

// The adverts carry 3 and 2 payload bytes after the two-byte company id, so the draft's min_length
// is the shorter one, 2.
OpenSource broadcast_source() {
    OpenSource source;
    source.name = "Bike Trainer 5A2B";
    source.lines = {capture::make_header({"Bike Trainer 5A2B", "0059", {}}), adv(0, "5900960001"),
                    adv(250, "59009600")};
    return source;
}

// The header names no company and advertises 1826. The GATT table places 2ad2 under 1826 as a
// notify characteristic. The notifications are 6, 4 and 1 bytes, so the notify min_length is 1,
// while the three-byte advert gives min_length 3 when the draft falls back to adverts.
OpenSource connected_source(std::string name) {
    OpenSource source;
    source.name = name;
    capture::Header header = capture::make_header({name, std::nullopt, {"1826"}});
    header.gatt = {{"180a", {{"2a29", {"read"}}}}, {"1826", {{"2ad2", {"notify"}}, {"2ad9", {"write"}}}}};
    source.lines = {header, adv(0, "ffff01"), notify(10, "2ad2", "4402a0001e00"), notify(20, "2ad2", "4402a000"),
                    notify(30, "2ad2", "44")};
    return source;
}

// These helpers read the draft's members without checking that they exist.
std::string yaml_of(const json::Value& draft) { return draft.as_object().find("yaml")->as_string(); }
std::string id_of(const json::Value& draft) { return draft.as_object().find("id")->as_string(); }

TEST(DraftTableText, AnEmptyDesignForABroadcastSource) {
    // An empty design takes everything from the source. The id and name come from the device name,
    // the match rule comes from the company id, the default provenance and stale time of 3000 ms
    // apply, and no fields are written.
    const json::Value draft = table_yaml_from_proposal(broadcast_source(), TableDesign{});
    EXPECT_EQ(id_of(draft), "bike-trainer-5a2b");
    EXPECT_EQ(yaml_of(draft),
              "id: bike-trainer-5a2b\n"
              "name: \"Bike Trainer 5A2B\"\n"
              "reader: broadcast\n"
              "version: 1\n"
              "status: experimental\n"
              "\n"
              "provenance: \"My own capture, compared with the device's own display.\"\n"
              "verified_on:\n"
              "  - \"Bike Trainer 5A2B\"\n"
              "\n"
              "# Positions count from the start of the payload, after the 2-byte company id.\n"
              "match:\n"
              "  - manufacturer_id: 0x0059\n"
              "    min_length: 2\n"
              "\n"
              "stale_after_ms: 3000\n"
              "\n"
              "fields:\n"
              "  # nothing mapped yet\n");
}

// The blank design name falls back to the source's name, and Ü is dropped from the id. In the
// provenance, the newline becomes a space and the quotes are escaped; in verified_on, the
// backslash is doubled. A mapping with no condition, or only a blank one, is written on one line,
// while one with a condition becomes a block with value and only_when.
TEST(DraftTableText, AFullDesignForAConnectedSourceWithANonAsciiName) {
    TableDesign design;
    design.name = "  ";
    design.stream = "2ad2";
    design.mappings = {{"power", "s16le[2]", std::nullopt}, {"cadence", "u16le[4] / 2", "u8[0] == 0x44"},
                       {"heart_rate", "u8[1]", " "}};
    design.only_when = "u8[0] & 0x40";
    design.instance_expr = "u8[1]";
    design.stale_after_ms = 1500;
    design.provenance = "Bench \"test\"\nsecond line";
    design.verified_on = "fw 1.2 \\ beta";
    const json::Value draft = table_yaml_from_proposal(connected_source("Ünder Bike"), design);
    EXPECT_EQ(id_of(draft), "nder-bike");
    EXPECT_EQ(yaml_of(draft),
              "id: nder-bike\n"
              "name: \"Ünder Bike\"\n"
              "reader: notify\n"
              "version: 1\n"
              "status: experimental\n"
              "\n"
              "provenance: \"Bench \\\"test\\\" second line\"\n"
              "verified_on:\n"
              "  - \"fw 1.2 \\\\ beta\"\n"
              "\n"
              "# The device is connected to; this table reads one characteristic's notifications.\n"
              "match:\n"
              "  - name_prefix: \"Ünder Bike\"\n"
              "\n"
              "notify:\n"
              "  service: \"1826\"\n"
              "  characteristic: \"2ad2\"\n"
              "  min_length: 1\n"
              "\n"
              "only_when: \"u8[0] & 0x40\"\n"
              "\n"
              "instance:\n"
              "  label: \"device\"\n"
              "  value: \"u8[1]\"\n"
              "\n"
              "stale_after_ms: 1500\n"
              "\n"
              "fields:\n"
              "  power: \"s16le[2]\"\n"
              "  cadence:\n"
              "    value: \"u16le[4] / 2\"\n"
              "    only_when: \"u8[0] == 0x44\"\n"
              "  heart_rate: \"u8[1]\"\n");
}

TEST(DraftTableText, StreamServiceAndMatchFallbacks) {
    struct Case {
        const char* what;
        std::function<OpenSource()> source;
        std::optional<std::string> stream;
        std::vector<std::string> expected_lines;
    };
    // An unknown stream falls back to adverts and a broadcast reader. Without a GATT entry for the
    // characteristic, the service is left as a placeholder. Without a company id, the match uses
    // the name instead. The FFFF company id is written with both the id and the name.
    const std::vector<Case> cases = {
        {"an unknown stream falls back to adv first", [] { return connected_source("Rower"); }, "2a00",
         {"reader: broadcast\n", "  - name_prefix: \"Rower\"\n    min_length: 3\n"}},
        {"no GATT table",
         [] {
             OpenSource s = connected_source("Rower");
             // The 2ad2 notifications remain, but nothing tells which service holds them.
             std::get<capture::Header>(s.lines[0]).gatt.clear();
             return s;
         },
         "2ad2", {"  service: \"FILL-IN-THE-SERVICE\"\n"}},
        {"a characteristic missing from the GATT table",
         [] {
             OpenSource s = connected_source("Rower");
             // 2a63 gets notifications but has no entry in the GATT table.
             s.lines.push_back(notify(40, "2a63", "0000"));
             return s;
         },
         "2a63", {"  service: \"FILL-IN-THE-SERVICE\"\n", "  characteristic: \"2a63\"\n"}},
        {"no company id",
         [] {
             OpenSource s = broadcast_source();
             // With no company id, nothing is stripped, so min_length is the whole shorter payload
             // of 4 bytes.
             std::get<capture::Header>(s.lines[0]).device.company_id.reset();
             return s;
         },
         std::nullopt, {"  - name_prefix: \"Bike Trainer 5A2B\"\n    min_length: 4\n"}},
        {"the company id kept for tests, which any device may send: the name as well",
         [] {
             OpenSource s = broadcast_source();
             // The payloads keep their ffff prefix, so stripping it still leaves min_length 2. The
             // id is written in upper case, as 0xFFFF.
             std::get<capture::Header>(s.lines[0]).device.company_id = "FFFF";
             s.lines[1] = adv(0, "ffff960001");
             s.lines[2] = adv(250, "ffff9600");
             return s;
         },
         std::nullopt, {"  - manufacturer_id: 0xFFFF\n    name_prefix: \"Bike Trainer 5A2B\"\n    min_length: 2\n"}},
        {"no lines at all",
         [] {
             // No lines means no header and no packets. The result is a broadcast reader matching
             // the source name, with min_length 1.
             OpenSource s;
             s.name = "Quiet";
             return s;
         },
         std::nullopt, {"reader: broadcast\n", "  - name_prefix: \"Quiet\"\n    min_length: 1\n"}},
    };
    for (const Case& c : cases) {
        TableDesign design;
        design.stream = c.stream;
        // Only the listed fragments must appear in the text; the rest of the draft is not
        // compared.
        const std::string text = yaml_of(table_yaml_from_proposal(c.source(), design));
        for (const std::string& expected : c.expected_lines)
            EXPECT_NE(text.find(expected), std::string::npos) << c.what << "\n" << text;
    }
}

// What the page shows in the design's empty id and provenance is what the draft writes there.
TEST(DraftTableText, TheDefaultsAreWhatTheDraftWrites) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> names = {
        {"no design", std::nullopt},
        {"a blank name", std::string("  ")},
        {"a name of its own", std::string("Other Name")}};
    for (const auto& [what, name] : names) {
        OpenSource source = broadcast_source();
        if (name) {
            source.design = TableDesign{};
            source.design->name = name;
        }
        // The draft is built from the source's own design when it has one, or an empty design
        // otherwise, and must contain the defaults' id and their quoted provenance.
        const json::Object defaults = table_defaults(source).as_object();
        const std::string yaml = yaml_of(table_yaml_from_proposal(source, source.design.value_or(TableDesign{})));
        EXPECT_NE(yaml.find("id: " + defaults.find("id")->as_string() + "\n"), std::string::npos) << what;
        EXPECT_NE(yaml.find("provenance: " + yaml_quote(defaults.find("provenance")->as_string()) + "\n"),
                  std::string::npos)
            << what;
        // A name of spaces counts as no name, so the id comes from the source name.
        EXPECT_EQ(defaults.find("id")->as_string(),
                  name && name->find_first_not_of(' ') != std::string::npos ? "other-name" : "bike-trainer-5a2b")
            << what;
    }
}

TEST(DraftTableText, IdsFromNamesAndDesigns) {
    // Ids are lower case, with each run of other characters turned into a single hyphen and
    // trimmed at both ends. A leading digit gets a "device-" prefix, and nothing left gives
    // "device". Non-ASCII letters are dropped, as in "Ωmega" to "mega".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Bike Trainer 5A2B", "bike-trainer-5a2b"}, {"123 Trainer", "device-123-trainer"}, {"#*!", "device"},
        {"", "device"}, {"Ünder Bike", "nder-bike"}, {"  Rower -- X_2 ", "rower-x-2"}, {"Ωmega", "mega"},
    };
    for (const auto& [name, id] : names) EXPECT_EQ(table_id_from_name(name), id) << name;

    OpenSource source = broadcast_source();
    TableDesign design;
    // A blank design id falls back to the name; a non-blank one is kept as written, spaces
    // included.
    design.id = "   ";
    EXPECT_EQ(id_of(table_yaml_from_proposal(source, design)), "bike-trainer-5a2b");
    design.id = " my id ";
    EXPECT_EQ(id_of(table_yaml_from_proposal(source, design)), " my id ");
    design.id.reset();
    design.name = "Other Name";
    const json::Value draft = table_yaml_from_proposal(source, design);
    EXPECT_EQ(id_of(draft), "other-name");
    // The match rule keeps the source's name, whatever the design calls the table.
    source.lines.resize(1);
    std::get<capture::Header>(source.lines[0]).device.company_id.reset();
    EXPECT_NE(yaml_of(table_yaml_from_proposal(source, design)).find("name_prefix: \"Bike Trainer 5A2B\""),
              std::string::npos);
}

TEST(DraftTableText, YamlQuote) {
    // Backslashes and double quotes are escaped, and a newline becomes a space. CR, tab and
    // non-ASCII text are kept as they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""}, {"plain", "\"plain\""}, {"a\"b", "\"a\\\"b\""}, {"a\\b", "\"a\\\\b\""},
        {"\\\"", "\"\\\\\\\"\""}, {"one\ntwo", "\"one two\""}, {"cr\r\ttab", "\"cr\r\ttab\""}, {"Ü", "\"Ü\""},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(yaml_quote(text), quoted) << text;
}

TEST(NewFieldFile, DecimalAndIntFieldFiles) {
    // Key, name, unit and description are trimmed, and the description's newline becomes a space.
    // Numbers are written in plain notation, so 1e21 appears in full and 1e-7 as 0.0000001. A
    // decimal field gets a decimals line; the int field gets none, though it is sent 3.
    NewField decimal{" torque_nm ", " Torque ", " Nm ", "decimal", 0, -12.75, 1e21, "instantaneous",
                     " Twist \"at\" the\ncrank. ", false};
    EXPECT_EQ(field_file_text(decimal, 14),
              "id: 14\n"
              "key: torque_nm\n"
              "name: \"Torque\"\n"
              "unit: \"Nm\"\n"
              "type: decimal\n"
              "decimals: 1\n"
              "min: -12.75\n"
              "max: 1000000000000000000000\n"
              "kind: instantaneous\n"
              "tier: experimental\n"
              "description: \"Twist \\\"at\\\" the crank.\"\n");
    NewField integer{"steps", "Steps", "", "int", 3, 0, 0.0000001, "cumulative", "Steps taken.", true};
    EXPECT_EQ(field_file_text(integer, 1),
              "id: 1\nkey: steps\nname: \"Steps\"\nunit: \"\"\ntype: int\nmin: 0\nmax: 0.0000001\nkind: cumulative\n"
              "tier: experimental\ndescription: \"Steps taken.\"\n");
    // The decimals written are held between 1 and 4: 0 is written as 1, and 5 or 255 as 4.
    for (const auto& [sent, written] : std::vector<std::pair<int, std::string>>{{0, "1"}, {1, "1"}, {4, "4"}, {5, "4"}, {255, "4"}}) {
        decimal.decimals = static_cast<std::uint8_t>(sent);
        EXPECT_NE(field_file_text(decimal, 2).find("\ndecimals: " + written + "\n"), std::string::npos) << sent;
    }
}

}  // namespace
}  // namespace movra::studio
