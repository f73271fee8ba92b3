#include "studio/state/demo_fleet.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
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

// The fleet's devices that have a display, and the stream it shows.
struct FleetDisplay {
    std::string file, device, stream;
};
const FleetDisplay FLEET_DISPLAYS[] = {
    {"vendor-trainer.capture.jsonl", "Trainer K4", "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10"},
    {"bike-computer.capture.jsonl", "Bike Computer B2", "adv"},
    {"spin-bike.capture.jsonl", "Spin Bike V7", "7c3e0002-2f41-4b8a-a6d2-915c0e7b3f58"},
};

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
    DisplayShown shown;
    EXPECT_EQ(fleet->display_event("K", "fff1", bytes("0100"), 5, shown), std::nullopt);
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
         R"({"device":"K","ride":null,"t":7,"type":"display","values":[{"key":"power","unit":"W","value":150.0},{"key":"speed","unit":"km/h","value":26.6}]})"},
        // 0x0cf3 = 3315 -> 33.15 km/h, halfway in decimal though not in binary: shown as 33.2
        {"K", "fff1", "9600f30c",
         R"({"device":"K","ride":null,"t":7,"type":"display","values":[{"key":"power","unit":"W","value":150.0},{"key":"speed","unit":"km/h","value":33.2}]})"},
        // too short for speed: what it does read is shown
        {"K", "fff1", "9600", R"({"device":"K","ride":null,"t":7,"type":"display","values":[{"key":"power","unit":"W","value":150.0}]})"},
        {"K", "fff1", "", std::nullopt},
        {"K", "adv", "96005f0a", std::nullopt},
        {"Other", "fff1", "96005f0a", std::nullopt},
    };
    for (const Case& c : cases) {
        DisplayShown shown;
        auto event = fleet->display_event(c.device, c.stream, bytes(c.hex), 7, shown);
        EXPECT_EQ(event ? std::optional(json::to_text(*event)) : std::nullopt, c.event) << c.device << " " << c.stream << " " << c.hex;
    }
}

// The values of a display event by key.
std::map<std::string, double> shown_values(const json::Value& event) {
    std::map<std::string, double> values;
    for (const json::Value& v : event.as_object().find("values")->as_array())
        values[v.as_object().find("key")->as_string()] = v.as_object().find("value")->as_number();
    return values;
}

TEST(DemoFleet, ADeviceOfTwoKindsOfMessageShowsEachValueFromItsKindAndKeepsTheRest) {
    movra::test::TempDir folder("movra-demo");
    folder.write("displays.json", R"([{"device":"V","stream":"fff1","values":[
        {"key":"power","read":"u16le[1]","when":"u8[0] == 0xd1","unit":"W"},
        {"key":"speed","read":"u16le[1] / 100","when":"u8[0] == 0xd2","unit":"km/h","decimals":1}]}])");
    auto fleet = DemoFleet::open(folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    DisplayShown shown;
    using Values = std::map<std::string, double>;
    // what the display shows after each packet, in turn: d1 power 150 W, d2 26.55 km/h, d1 160 W,
    // then a packet of a kind no value reads, which changes nothing
    const std::pair<std::string, Values> steps[] = {
        {"d19600", {{"power", 150}}},
        {"d25f0a", {{"power", 150}, {"speed", 26.6}}},
        {"d1a000", {{"power", 160}, {"speed", 26.6}}},
        {"d3a000", {{"power", 160}, {"speed", 26.6}}},
    };
    for (const auto& [hex, values] : steps) {
        auto event = fleet->display_event("V", "fff1", bytes(hex), 1, shown);
        ASSERT_TRUE(event) << hex;
        EXPECT_EQ(shown_values(*event), values) << hex;
    }
    // a display that has shown nothing yet shows nothing for a packet that reads nothing
    DisplayShown fresh;
    EXPECT_EQ(fleet->display_event("V", "fff1", bytes("d3a000"), 1, fresh), std::nullopt);
}

TEST(DemoFleet, APacketIsPlacedInTheRideByItsBytesWhereverTheReplayIs) {
    movra::test::TempDir folder("movra-demo");
    folder.write("displays.json", R"([{"device":"K","stream":"fff1","values":[{"key":"power","read":"u8[0]","unit":"W"}],
        "phases":[{"from_ms":0,"what":"an easy spin","steady":true},{"from_ms":2500,"what":"an effort","steady":false}]}])");
    // the device's recording: the bytes 01 twice, at 1000 and 3000 ms
    std::string recording =
        R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-11-29T08:00:00Z","device":{"name":"K"}})"
        "\n";
    for (const auto& [t, hex] : std::vector<std::pair<int, std::string>>{{1000, "01"}, {2000, "02"}, {3000, "01"}, {4000, "03"}})
        recording += fmt::format(R"({{"type":"packet","t":{},"kind":"notify","chr":"fff1","data":"{}"}})"
                                 "\n",
                                 t, hex);
    folder.write("k.capture.jsonl", recording);
    auto fleet = DemoFleet::open(folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    const std::string phases =
        R"("phases":[{"from_ms":0,"steady":true,"what":"an easy spin"},{"from_ms":2500,"steady":false,"what":"an effort"}])";
    const auto ride = [&](std::optional<std::uint64_t> at) -> std::string {
        return at ? fmt::format(R"({{"at_ms":{},"length_ms":4000,{}}})", *at, phases) : "null";
    };
    // a replay joined at the second packet, looping: each packet where the recording has it, the
    // bytes it holds twice at the first place from the last one on; bytes it never had, nowhere
    DisplayShown shown;
    const std::pair<std::string, std::optional<std::uint64_t>> replay[] = {
        {"02", 2000}, {"01", 3000}, {"03", 4000}, {"01", 1000}, {"02", 2000}, {"07", std::nullopt}, {"01", 3000},
    };
    for (const auto& [hex, at] : replay) {
        auto event = fleet->display_event("K", "fff1", bytes(hex), 9, shown);
        ASSERT_TRUE(event) << hex;
        EXPECT_EQ(json::to_text(*event->as_object().find("ride")), ride(at)) << hex;
    }
}

TEST(DemoFleet, ADisplayFileThatDoesNotReadIsRefusedWithItsReason) {
    struct Case {
        std::string text, says;
    } cases[] = {
        {R"([{"device":"K","stream":"fff1","values":[{"key":"power","read":"u16le[","unit":"W"}]}])", "'u16le['"},
        {R"([{"device":"K","stream":"fff1"}])", "missing field `values`"},
        {R"([{"device":"K","stream":"fff1","values":[],"colour":1}])", "unknown field `colour`"},
        {R"([{"device":"K","stream":"fff1","values":[{"key":"power","read":"u8[0]","when":"u8[0] ==","unit":"W"}]}])",
         "'u8[0] =='"},
        {R"([{"device":"K","stream":"fff1","values":[],"phases":[{"from_ms":5,"what":"a","steady":false},)"
         R"({"from_ms":5,"what":"b","steady":true}]}])",
         "the phases of K must begin in ascending order"},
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
// the display showed exactly what the rider noted at some moment of the last 8 s.
TEST(DemoFleet, TheFleetsDisplaysShowWhatItsRidersNoted) {
    auto fleet = DemoFleet::open(FLEET);
    ASSERT_TRUE(fleet) << fleet.error();
    for (const FleetDisplay& c : FLEET_DISPLAYS) {
        auto lines = capture::read_capture(FLEET / c.file);
        ASSERT_TRUE(lines) << lines.error();
        DisplayShown shown;
        std::vector<std::pair<std::uint64_t, std::map<std::string, double>>> showing;
        for (const SourceFrame& frame : source_frames(*lines, c.stream)) {
            auto event = fleet->display_event(c.device, c.stream, frame.payload, frame.t, shown);
            ASSERT_TRUE(event) << c.file << " at " << frame.t;
            showing.emplace_back(frame.t, shown_values(*event));
        }
        std::size_t notes = 0;
        for (const capture::Line& line : *lines) {
            const auto* note = std::get_if<capture::Note>(&line);
            if (!note) continue;
            ++notes;
            EXPECT_TRUE(std::ranges::any_of(showing, [&](const auto& s) {
                return s.first <= note->t && s.first + 8000 >= note->t && s.second == note->values;
            })) << c.file << ": " << note->text;
        }
        EXPECT_GT(notes, 5u) << c.file;
    }
}

// Every packet of a device with a display is placed where its recording has it, whichever packet
// the replay was joined at and across its loop, and the ride lasts what the recording spans.
TEST(DemoFleet, TheFleetsReplaysArePlacedInTheirRide) {
    auto fleet = DemoFleet::open(FLEET);
    ASSERT_TRUE(fleet) << fleet.error();
    for (const FleetDisplay& c : FLEET_DISPLAYS) {
        auto lines = capture::read_capture(FLEET / c.file);
        ASSERT_TRUE(lines) << lines.error();
        const std::vector<SourceFrame> frames = source_frames(*lines, c.stream);
        ASSERT_GT(frames.size(), 500u) << c.file;
        for (const std::size_t joined : {std::size_t{0}, frames.size() / 3, frames.size() - 1}) {
            DisplayShown shown;
            for (std::size_t k = 0; k < frames.size(); ++k) {
                const SourceFrame& frame = frames[(joined + k) % frames.size()];
                auto event = fleet->display_event(c.device, c.stream, frame.payload, 0, shown);
                ASSERT_TRUE(event) << c.file;
                const json::Object& ride = event->as_object().find("ride")->as_object();
                ASSERT_EQ(ride.find("at_ms")->as_number(), static_cast<double>(frame.t)) << c.file << " joined at " << joined;
                EXPECT_NEAR(ride.find("length_ms")->as_number(), 600000, 2000) << c.file;
                EXPECT_GE(ride.find("phases")->as_array().size(), 5u) << c.file;
            }
        }
    }
}

}  // namespace
}  // namespace movra::studio
