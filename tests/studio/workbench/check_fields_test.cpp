// What a check says per field beside its verdict, over the registry's own field definitions: the
// notes it compared with their range, and the readings that cannot show their field's range.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/withdrawals.hpp"
#include "json/write.hpp"
#include "registry/capture_check.hpp"
#include "registry/compile.hpp"
#include "registry/load.hpp"
#include "studio/workbench/check_fields.hpp"

namespace movra::studio {
namespace check_fields {
namespace {

// The shipped registry directory, found two levels above the fixtures directory that the build
// passes as MOVRA_FIXTURES.
const std::filesystem::path SHIPPED = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "data" / "registry";

// Loads the registry once, through a function-local static. If loading fails, it records a
// non-fatal failure with the first error and yields an empty Registry, so later assertions fail
// instead of the run aborting.
const registry::Registry& shipped() {
    static const registry::Registry loaded = [] {
        auto r = registry::load_registry(SHIPPED);
        if (!r) ADD_FAILURE() << r.error().front();
        return r ? std::move(*r) : registry::Registry{};
    }();
    return loaded;
}

// A minimal broadcast table matching company 0x0059. A layout, when given, comes before the
// fields, so a field can name one of its parts.
std::string table_text(const std::string& fields, const std::string& layout = "") {
    return "id: t\nname: T\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: bench\n"
           "verified_on: [v1]\nmatch:\n  - manufacturer_id: 0x0059\nstale_after_ms: 5000\n" +
           layout + "fields:\n" + fields;
}

TEST(ReachWarnings, ReadingsThatCannotShowTheirFieldsRange) {
    struct Case {
        std::string fields;
        std::vector<std::string> want;
        std::string layout = "";
    };
    // A warning appears when the largest value an expression can reach stays below the top of the
    // field's range in the shipped registry. For power, 510, 500 and 655.35 W are warned while
    // 3255 and 5100 are not. The byte count covers all readings together, so u8[2] + u8[3] "reads
    // two bytes" and reaches 255 + 255 = 510. Speed's u8/20 + u8/20 reaches 12.75 + 12.75 = 25.5
    // km/h. Signed i8 reaches 127. The reach of layout parts follows their type: u8 warns, u16le /
    // 2 does not.
    const Case cases[] = {
        {"  power: u8[2]\n", {"power reads one byte: it cannot show more than 255 W"}},
        {"  power: u16le[2]\n", {}},
        {"  power: u8[2] * 2\n", {"power reads one byte: it cannot show more than 510 W"}},
        {"  power: 20 * u8[2]\n", {}},
        {"  power: u8[2] + 3000\n", {}},
        {"  power: (u8[2] - 5) * 2\n", {"power reads one byte: it cannot show more than 500 W"}},
        {"  power: i8[2]\n", {"power reads one byte: it cannot show more than 127 W"}},
        {"  power: u16le[2] / 100\n", {"power reads two bytes: it cannot show more than 655.35 W"}},
        // readings added: the most of each, over the bytes of both
        {"  power: (u8[5] * 60 + u8[4]) / 100\n", {"power reads two bytes: it cannot show more than 155.55 W"}},
        {"  power: u8[2] + u8[3]\n", {"power reads two bytes: it cannot show more than 510 W"}},
        {"  power: u8[2] * 60 + u8[3]\n", {}},
        {"  distance: u32le[0] + u32le[4]\n", {}},
        {"  heart_rate: u8[2] + u8[3]\n", {}},
        {"  speed: u8[2] / 20 + u8[3] / 20\n", {"speed reads two bytes: it cannot show more than 25.5 km/h"}},
        // what an expression with a product of readings, a mask or a negative scale shows is not worked out
        {"  power: u8[2] & 0x7f\n", {}},
        {"  power: u8[2] * u8[3]\n", {}},
        {"  power: u8[2] + u8[3] * -1\n", {}},
        {"  power: u8[2] * -2\n", {}},
        {"  power: 300 - u8[2]\n", {}},
        {"  heart_rate: u8[1]\n", {}},
        {"  speed: u8[3] / 10\n", {"speed reads one byte: it cannot show more than 25.5 km/h"}},
        {"  resistance: i8[0]\n", {"resistance reads one byte: it cannot show more than 127"}},
        {"  distance: u16le[4]\n", {"distance reads two bytes: it cannot show more than 65535 m"}},
        {"  distance: u24le[4]\n", {}},
        {"  power: u8[2]\n  speed: u8[3] / 10\n  heart_rate: u8[1]\n",
         {"power reads one byte: it cannot show more than 255 W",
          "speed reads one byte: it cannot show more than 25.5 km/h"}},
        {"  power: watts\n",
         {"power reads one byte: it cannot show more than 255 W"},
         "layout:\n  start: 2\n  parts:\n    - name: watts\n      type: u8\n"},
        {"  power: watts / 2\n", {}, "layout:\n  start: 2\n  parts:\n    - name: watts\n      type: u16le\n"},
    };
    for (const auto& c : cases) {
        // Each text is compiled against the shipped registry, and the warnings are taken for its
        // single table against the bundle's field definitions.
        auto compiled = registry::compile_table_text(shipped(), table_text(c.fields, c.layout));
        ASSERT_TRUE(compiled) << c.fields << compiled.error().front();
        EXPECT_EQ(reach_warnings(compiled->bundle.tables.front(), compiled->bundle.fields), c.want) << c.fields;
    }
}

capture::Note note(std::uint64_t t, std::map<std::string, double> values) {
    // Each note's text is made from its time, so notes at different times stay distinct.
    return capture::Note{.t = t, .text = "n" + std::to_string(t), .values = std::move(values)};
}

TEST(ComparedFields, TheNotesOfEachFieldAndTheirRange) {
    const capture::Note withdrawn = note(4000, {{"power", 999}});
    struct Case {
        const char* what;
        std::vector<capture::Line> lines;
        std::vector<std::string> want;
    };
    // Fields are listed in key order, so resistance comes before speed. The range shows min–max,
    // or one value when all notes agree, and a unit only when the field has one. Keys that are no
    // registry field, such as "powr", are ignored. A note with a later withdrawal is not counted.
    const Case cases[] = {
        {"three notes", {note(1000, {{"power", 111}}), note(2000, {{"power", 127}}), note(3000, {{"power", 122}})},
         {"power: 3 notes, 111–127 W"}},
        {"one note, and a key that is no field", {note(1000, {{"heart_rate", 80}, {"powr", 5}})},
         {"heart_rate: 1 note, 80 bpm"}},
        {"the same value twice", {note(1000, {{"power", 150}}), note(2000, {{"power", 150}})}, {"power: 2 notes, 150 W"}},
        {"decimals, and a field without a unit",
         {note(1000, {{"speed", 26.4}, {"resistance", 5}}), note(2000, {{"speed", 32.1}, {"resistance", -3}})},
         {"resistance: 2 notes, -3–5", "speed: 2 notes, 26.4–32.1 km/h"}},
        {"a withdrawn note is not compared",
         {note(1000, {{"power", 111}}), withdrawn, capture::withdrawal_of(withdrawn, 5000)},
         {"power: 1 note, 111 W"}},
        {"no notes", {}, {}},
    };
    for (const auto& c : cases) {
        const auto compared = compared_fields(shipped(), c.lines);
        std::vector<std::string> texts;
        std::uint64_t notes = 0;
        for (const ComparedField& f : compared) {
            texts.push_back(f.text);
            notes += f.notes;
        }
        EXPECT_EQ(texts, c.want) << c.what;
        // As many as the check itself compares.
        auto compiled = registry::compile_table_text(shipped(), table_text("  power: u16le[0]\n"));
        ASSERT_TRUE(compiled);
        EXPECT_EQ(notes, registry::check_capture(*compiled, "t", "this capture", c.lines).noted) << c.what;
    }
    // The JSON form writes its members in key order, with min and max as decimals and the unit
    // beside the count and text.
    EXPECT_EQ(json::to_text(compared_json(compared_fields(shipped(), cases[0].lines))),
              R"([{"field":"power","max":127.0,"min":111.0,"notes":3,"text":"power: 3 notes, 111–127 W","unit":"W"}])");
}

}  // namespace
}  // namespace check_fields
}  // namespace movra::studio
