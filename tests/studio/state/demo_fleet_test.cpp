#include "studio/state/demo_fleet.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "json/write.hpp"
#include "studio/state/streams.hpp"
#include "support/temp_dir.hpp"
#include "text/hex.hpp"

namespace movra::studio {
namespace {

namespace fs = std::filesystem;

const fs::path FLEET = fs::path(MOVRA_FIXTURES) / ".." / ".." / "data" / "fleet";

constexpr std::string_view FLEET_HEADER =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-11-29T08:00:00Z","device":{"name":"K"}})"
    "\n";

std::string note_line(std::uint64_t t, std::string_view values) {
    return fmt::format(R"({{"type":"note","t":{},"text":"n","values":{{{}}}}})"
                       "\n",
                       t, values);
}

constexpr std::string_view DISPLAYS = R"([
{"device":"K","stream":"fff1","values":[{"key":"power","read":"u16le[0]","unit":"W"},
  {"key":"speed","read":"u16le[2] / 100","unit":"km/h","decimals":1},{"key":"far","read":"u8[9]","unit":""}]}
])";

std::vector<std::uint8_t> bytes(std::string_view hex) { return text::hex_decode(hex).value(); }

TEST(DemoFleet, RecordingsWithMoreNotedValuesFirstThenByNameWithdrawnNotesLeftOut) {
    movra::test::TempDir folder("movra-demo");
    folder.write("b.capture.jsonl", std::string(FLEET_HEADER));
    folder.write("c.capture.jsonl", std::string(FLEET_HEADER) + note_line(1000, R"("power":1.0)"));
    // two values, one note of them withdrawn: one value stands
    folder.write("a.capture.jsonl", std::string(FLEET_HEADER) + note_line(1000, R"("power":1.0)") +
                                        note_line(2000, R"("power":2.0,"cadence":3.0)") +
                                        R"({"type":"note","t":2500,"text":"WITHDRAWN: n","withdraws":1000})" "\n");
    folder.write("d.capture.jsonl",
                 std::string(FLEET_HEADER) + note_line(1000, R"("power":1.0,"cadence":2.0,"speed":3.0)"));
    folder.write("notes.txt", "not a recording");
    folder.write("e.jsonl", std::string(FLEET_HEADER));
    auto fleet = DemoFleet::open(folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    for (const DemoRecording& r : fleet->recordings()) listed.emplace_back(r.path.filename().string(), r.notes);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{
                          {"d.capture.jsonl", 3}, {"a.capture.jsonl", 2}, {"c.capture.jsonl", 1}, {"b.capture.jsonl", 0}}));
    EXPECT_TRUE(fleet->holds(folder / "sub" / ".." / "a.capture.jsonl"));
    // What it is, not where: through a link to the folder, and by another name of the same file.
    movra::test::TempDir elsewhere("movra-demo-links");
    fs::create_directory_symlink(folder.root(), elsewhere / "fleet");
    fs::create_hard_link(folder / "b.capture.jsonl", elsewhere / "mine.capture.jsonl");
    EXPECT_TRUE(fleet->holds(elsewhere / "fleet" / "a.capture.jsonl"));
    EXPECT_TRUE(fleet->holds(elsewhere / "mine.capture.jsonl"));
    EXPECT_FALSE(fleet->holds(elsewhere / "fleet" / "e.jsonl"));
    EXPECT_FALSE(fleet->holds(folder / "notes.txt"));
    // without a display file no device has a display
    EXPECT_EQ(fleet->display_event("K", "fff1", bytes("0100"), 5), std::nullopt);
}

TEST(DemoFleet, TheDisplayOfADeviceReadsItsStreamOnlyWithItsOwnDecimals) {
    movra::test::TempDir folder("movra-demo");
    folder.write("displays.json", DISPLAYS);
    auto fleet = DemoFleet::open(folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    struct Case {
        std::string device, stream, hex;
        std::optional<std::string> event;
    } cases[] = {
        // 0x0096 = 150 W; 0x0a5f = 2655 -> 26.55 km/h shown as 26.6 (its display's one decimal); byte 9 is past the end
        {"K", "fff1", "96005f0a",
         R"({"device":"K","t":7,"type":"display","values":[{"key":"power","unit":"W","value":150.0},{"key":"speed","unit":"km/h","value":26.6}]})"},
        // too short for speed: what it does read is shown
        {"K", "fff1", "9600", R"({"device":"K","t":7,"type":"display","values":[{"key":"power","unit":"W","value":150.0}]})"},
        {"K", "fff1", "", std::nullopt},
        {"K", "adv", "96005f0a", std::nullopt},
        {"Other", "fff1", "96005f0a", std::nullopt},
    };
    for (const Case& c : cases) {
        auto event = fleet->display_event(c.device, c.stream, bytes(c.hex), 7);
        EXPECT_EQ(event ? std::optional(json::to_text(*event)) : std::nullopt, c.event) << c.device << " " << c.stream << " " << c.hex;
    }
}

TEST(DemoFleet, ADisplayFileThatDoesNotReadIsRefusedWithItsReason) {
    struct Case {
        std::string text, says;
    } cases[] = {
        {R"([{"device":"K","stream":"fff1","values":[{"key":"power","read":"u16le[","unit":"W"}]}])", "'u16le['"},
        {R"([{"device":"K","stream":"fff1"}])", "missing field `values`"},
        {R"([{"device":"K","stream":"fff1","values":[],"colour":1}])", "unknown field `colour`"},
        {"[", "displays.json"},
    };
    for (const Case& c : cases) {
        movra::test::TempDir folder("movra-demo");
        folder.write("displays.json", c.text);
        auto fleet = DemoFleet::open(folder.root());
        ASSERT_FALSE(fleet) << c.text;
        EXPECT_NE(fleet.error().find(c.says), std::string::npos) << fleet.error();
    }
}

// The fleet's display file says what its devices' packets were made from: at every note of a ride,
// some packet of the last 8 s shows on the display exactly what the rider noted.
TEST(DemoFleet, TheFleetsDisplaysShowWhatItsRidersNoted) {
    auto fleet = DemoFleet::open(FLEET);
    ASSERT_TRUE(fleet) << fleet.error();
    struct Case {
        std::string file, device, stream;
    } cases[] = {
        {"vendor-trainer.capture.jsonl", "Trainer K4", "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10"},
        {"bike-computer.capture.jsonl", "Bike Computer B2", "adv"},
    };
    for (const Case& c : cases) {
        auto lines = capture::read_capture(FLEET / c.file);
        ASSERT_TRUE(lines) << lines.error();
        const std::vector<SourceFrame> frames = source_frames(*lines, c.stream);
        std::size_t notes = 0;
        for (const capture::Line& line : *lines) {
            const auto* note = std::get_if<capture::Note>(&line);
            if (!note) continue;
            ++notes;
            bool shown = false;
            for (const SourceFrame& frame : frames) {
                if (frame.t > note->t || frame.t + 8000 < note->t) continue;
                auto event = fleet->display_event(c.device, c.stream, frame.payload, frame.t);
                ASSERT_TRUE(event) << c.file << " at " << frame.t;
                std::map<std::string, double> values;
                for (const json::Value& v : event->as_object().find("values")->as_array())
                    values[v.as_object().find("key")->as_string()] = v.as_object().find("value")->as_number();
                shown = shown || values == note->values;
            }
            EXPECT_TRUE(shown) << c.file << ": " << note->text;
        }
        EXPECT_GT(notes, 5u) << c.file;
    }
}

}  // namespace
}  // namespace movra::studio
