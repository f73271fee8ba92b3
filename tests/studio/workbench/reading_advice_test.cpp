// Check and Save say when a field's reading is doubted over the whole stream or cannot show the
// field's range, in the doubt's own words, and Check offers the reading the solver recommends: on the
// demo trainer's first hundred seconds, noted promptly three times.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/save.hpp"
#include "support/studio_fixture.hpp"
#include "text/hex.hpp"

namespace movra::studio::test {
namespace reading_advice {
namespace {

namespace fs = std::filesystem;

// The fleet captures read by both fixtures live under this data directory, two levels above the
// fixtures root.
const fs::path DATA = fs::path(MOVRA_FIXTURES) / ".." / ".." / "data";
// The trainer's characteristic; table() designs every table of ReadingAdvice for this stream.
constexpr std::string_view CHR = "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10";

// Turns a JSON array of strings into a vector, so EXPECT_EQ can compare it with a case's expected
// warnings in order and print each one on failure.
std::vector<std::string> texts(const json::Value& array) {
    std::vector<std::string> out;
    for (const json::Value& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

// Each test starts with the studio opened on a capture built in SetUp: the ride's first 100 s, its
// recorded notes dropped, and synthetic notes added.
class ReadingAdvice : public StudioTest {
protected:
    void SetUp() override {
        // The four fields are registered before make(), and the studio is used only after it.
        shipped_fields({"power", "cadence", "speed", "heart_rate"});
        make();
        auto ride = capture::read_capture(DATA / "fleet" / "vendor-trainer.capture.jsonl");
        ASSERT_TRUE(ride) << ride.error();
        // The first hundred seconds, and a note a second after each of the packets nearest 20, 40 and
        // 60 s, of the values the display showed: power u16le[2], cadence u8[4], speed u16le[5] / 100.
        std::vector<capture::Line> lines;
        for (const capture::Line& line : *ride) {
            // Recorded notes are skipped so that only the notes built below speak for the fields.
            // Times are in milliseconds, so 100000 is 100 s. Using continue rather than break
            // keeps skipping every later line.
            if (std::holds_alternative<capture::Note>(line) || capture::time_of(line) > 100000) continue;
            lines.push_back(line);
            const auto* p = std::get_if<capture::Packet>(&line);
            // Only packets with data whose time truncates to 20, 40 or 60 s get a note; 20999 ms
            // counts as 20. Each such packet gets its own note.
            if (!p || !p->data || (p->t / 1000 != 20 && p->t / 1000 != 40 && p->t / 1000 != 60)) continue;
            // Indexes into b match the byte positions that the mappings below read.
            const auto b = text::hex_decode(*p->data).value();
            // The note comes 1 s after its packet and carries what the right mappings read. Power
            // is little-endian bytes 2–3: 0x78, 0x00 gives 120. Speed is u16le[5] / 100, rounded
            // to one decimal: a raw 2537 gives 253.7, which rounds to 254, and 254 / 10 gives
            // 25.4.
            lines.emplace_back(capture::Note{.t = p->t + 1000,
                                             .text = "noted",
                                             .values = {{"power", b[2] | (b[3] << 8)},
                                                        {"cadence", b[4]},
                                                        {"speed", std::round((b[5] | (b[6] << 8)) / 10.0) / 10}}});
        }
        std::string text;
        // The kept lines are serialized back to capture text, written under captures, and opened
        // by path.
        for (const capture::Line& line : lines) capture::line_to_json_vec(text, line);
        auto opened = studio->open_capture(captures.write("first-100-s.capture.jsonl", text));
        ASSERT_TRUE(opened) << opened.error();
    }

    // The table the design makes of these mappings.
    std::string table(const std::vector<Mapping>& mappings) {
        // The studio proposes YAML for a design of stream and mappings. That YAML is the text that
        // Check and Save take.
        TableDesign design;
        design.stream = std::string(CHR);
        design.mappings = mappings;
        auto proposed = api_table_propose(*studio, design);
        EXPECT_TRUE(proposed) << proposed.error();
        // On failure the EXPECT records it and "" is returned, so the calling case goes on to fail
        // at its own check.
        return proposed ? member_at(*proposed, "yaml").as_string() : "";
    }

    RegistryWrites writes;
};

// These three mappings match the values the notes carry. None has a condition, so each reads every
// packet.
const Mapping POWER{"power", "u16le[2]", std::nullopt};
const Mapping CADENCE{"cadence", "u8[4]", std::nullopt};
const Mapping SPEED{"speed", "u16le[5] / 100", std::nullopt};

TEST_F(ReadingAdvice, CheckWarnsOfDoubtedReadingsAndOffersTheRecommendedOne) {
    // Warnings are compared as exact strings in order. Fixes are compared as serialized JSON, so
    // key order and a null only_when both count.
    struct Case {
        const char* what;
        std::vector<Mapping> mappings;
        std::vector<std::string> warnings;
        std::string fixes;
    };
    // The doubted reading is named in one canonical spacing however it was written. A reading with
    // + 0 is not one the solver makes, and a reading under only_when is not judged on every
    // packet, so both pass without a word.
    const Case cases[] = {
        {"the device's own layout", {POWER, CADENCE, SPEED}, {}, "[]"},
        {"a minutes-and-seconds reading of a constant byte and a checksum",
         {POWER, CADENCE, {"speed", "(u8[7] * 60 + u8[8]) / 10", std::nullopt}},
         {"speed reads (u8[7] * 60 + u8[8]) / 10: byte 7 is 01 in every packet, so only one of its bytes carries the "
          "value; byte 8 adds up the packet's other bytes, as a checksum does"},
         R"([{"expr":"u16le[5] / 100","field":"speed","only_when":null,"words":"Use u16le[5] / 100 instead"}])"},
        {"written otherwise, the doubt still names the reading",
         {POWER, CADENCE, {"speed", "(u8[7]*60+u8[8])/10", std::nullopt}},
         {"speed reads (u8[7] * 60 + u8[8]) / 10: byte 7 is 01 in every packet, so only one of its bytes carries the "
          "value; byte 8 adds up the packet's other bytes, as a checksum does"},
         R"([{"expr":"u16le[5] / 100","field":"speed","only_when":null,"words":"Use u16le[5] / 100 instead"}])"},
        {"a sequence number",
         {POWER, {"cadence", "u8[1]", std::nullopt}, SPEED},
         {"cadence reads u8[1]: byte 1 counts up by one with every packet, as a sequence number does"},
         R"([{"expr":"u8[4]","field":"cadence","only_when":null,"words":"Use u8[4] instead"}])"},
        {"one byte of a two-byte value",
         {{"power", "u8[2]", std::nullopt}, CADENCE, SPEED},
         {"power reads one byte: it cannot show more than 255 W"},
         R"([{"expr":"u16le[2]","field":"power","only_when":null,"words":"Use u16le[2] instead"}])"},
        {"a field without notes is judged on the stream alone, with nothing to offer",
         {POWER, CADENCE, SPEED, {"heart_rate", "u8[8]", std::nullopt}},
         {"heart_rate reads u8[8]: byte 8 adds up the packet's other bytes, as a checksum does"},
         "[]"},
        {"an expression the solver does not make is not judged",
         {POWER, CADENCE, {"speed", "(u8[7] * 60 + u8[8]) / 10 + 0", std::nullopt}},
         {},
         "[]"},
        {"a field read under a condition is not judged on every packet",
         {POWER, CADENCE, {"speed", "(u8[7] * 60 + u8[8]) / 10", "u8[0] == 0x5a"}},
         {},
         "[]"},
    };
    // Every case proposes a fresh table against the same opened capture and checks it.
    for (const Case& c : cases) {
        const auto checked = check_draft_table(*studio, table(c.mappings));
        ASSERT_TRUE(checked) << c.what << ": " << checked.error();
        EXPECT_EQ(texts(member_at(*checked, "warnings")), c.warnings) << c.what;
        EXPECT_EQ(json::to_text(member_at(*checked, "fixes")), c.fixes) << c.what;
    }
    // The event of the last check carries what it answered.
    const std::vector<std::string> published = events();
    ASSERT_FALSE(published.empty());
    const auto event = json::parse(published.back());
    ASSERT_TRUE(event);
    EXPECT_EQ(json::to_text(member_at(*event, "fixes")), "[]");
}

// A table that passes with a warning: Check says it passes, and Save saves it and says the same.
TEST_F(ReadingAdvice, SaveSaysWhatCheckWarnedOf) {
    // heart_rate has no notes, so its u8[8] reading is judged on the stream alone. The checksum
    // doubt warns but does not fail the table.
    const std::string text = table({POWER, CADENCE, SPEED, {"heart_rate", "u8[8]", std::nullopt}});
    const auto checked = check_draft_table(*studio, text);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(member_at(*checked, "ok"), json::Value(true)) << json::to_text(*checked);
    const auto saved = save_table(*studio, writes, TableYaml{text, false});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(member_at(*saved, "ok"), json::Value(true)) << json::to_text(*saved);
    // Save reports the same warnings as Check, compared as whole JSON values.
    EXPECT_EQ(member_at(*saved, "warnings"), member_at(*checked, "warnings"));
    EXPECT_EQ(texts(member_at(*saved, "warnings")),
              std::vector<std::string>{"heart_rate reads u8[8]: byte 8 adds up the packet's other bytes, as a checksum does"});
}

// The demo spin bike's first hundred seconds, noted promptly three times: two kinds of message by the
// opcode at byte 0, cadence (u8[2]) and power (u16le[3]) in 0xd1, speed (u16le[2] / 100) in 0xd2.
class KindsAdvice : public StudioTest {
protected:
    // The spin bike's characteristic. It carries both message kinds, and packets on any other
    // characteristic get no notes.
    static constexpr std::string_view BIKE = "7c3e0002-2f41-4b8a-a6d2-915c0e7b3f58";

    void SetUp() override {
        shipped_fields({"power", "cadence", "speed", "heart_rate"});
        make();
        auto ride = capture::read_capture(DATA / "fleet" / "spin-bike.capture.jsonl");
        ASSERT_TRUE(ride) << ride.error();
        std::vector<capture::Line> lines;
        // Holds the bytes of the latest 0xd1 packet, so a note made at a 0xd2 packet can report
        // cadence and power from the other kind.
        text::Bytes cadence_power;
        for (const capture::Line& line : *ride) {
            if (std::holds_alternative<capture::Note>(line) || capture::time_of(line) > 100000) continue;
            lines.push_back(line);
            const auto* p = std::get_if<capture::Packet>(&line);
            if (!p || !p->data || p->chr != BIKE) continue;
            const auto b = text::hex_decode(*p->data).value();
            // Each 0xd1 packet replaces the held bytes. A note is made only at a 0xd2 packet in
            // second 20, 40 or 60, and only after some 0xd1 packet has been seen.
            if (b[0] == 0xd1) cadence_power = b;
            if (b[0] != 0xd2 || cadence_power.empty() || (p->t / 1000 != 20 && p->t / 1000 != 40 && p->t / 1000 != 60))
                continue;
            lines.emplace_back(capture::Note{.t = p->t + 1000,
                                             .text = "noted",
                                             .values = {{"power", cadence_power[3] | (cadence_power[4] << 8)},
                                                        {"cadence", cadence_power[2]},
                                                        {"speed", std::round((b[2] | (b[3] << 8)) / 10.0) / 10}}});
        }
        std::string text;
        for (const capture::Line& line : lines) capture::line_to_json_vec(text, line);
        auto opened = studio->open_capture(captures.write("spin-100-s.capture.jsonl", text));
        ASSERT_TRUE(opened) << opened.error();
    }

    std::string table(const std::vector<Mapping>& mappings) {
        TableDesign design;
        design.stream = std::string(BIKE);
        design.mappings = mappings;
        auto proposed = api_table_propose(*studio, design);
        EXPECT_TRUE(proposed) << proposed.error();
        return proposed ? member_at(*proposed, "yaml").as_string() : "";
    }

    RegistryWrites writes;
};

// Each mapping selects its kind by the opcode at byte 0. Every one has a condition, which the test
// below dereferences.
const Mapping BIKE_POWER{"power", "u16le[3]", "u8[0] == 0xd1"};
const Mapping BIKE_CADENCE{"cadence", "u8[2]", "u8[0] == 0xd1"};
const Mapping BIKE_SPEED{"speed", "u16le[2] / 100", "u8[0] == 0xd2"};

// The solver recommends each field's reading with the condition of its kind, and says so.
TEST_F(KindsAdvice, EachFieldIsRecommendedWithItsKindsCondition) {
    // Solving names the bike's stream explicitly.
    const auto solved = api_solve(*studio, StreamReq{std::string(BIKE)});
    ASSERT_TRUE(solved) << solved.error();
    for (const Mapping& m : {BIKE_POWER, BIKE_CADENCE, BIKE_SPEED}) {
        const json::Value& field = member_at(member_at(*solved, "fields"), m.field);
        const json::Value& recommended = member_at(field, "recommended");
        ASSERT_TRUE(recommended.is_object()) << m.field << ": " << json::to_text(field);
        EXPECT_EQ(member_at(recommended, "expr"), json::Value(m.expr)) << m.field;
        // The recommendation carries the kind's condition as its own only_when, and its words
        // mention that condition.
        EXPECT_EQ(member_at(recommended, "only_when"), json::Value(*m.only_when)) << m.field;
        EXPECT_NE(member_at(recommended, "words").as_string().find("reads only the packets where " + *m.only_when),
                  std::string::npos)
            << m.field;
        // Every candidate carries the condition, not only the recommended one.
        for (const json::Value& c : member_at(field, "candidates").as_array())
            EXPECT_EQ(member_at(c, "only_when"), json::Value(*m.only_when)) << m.field;
    }
    // The solver reports byte 0, read as u8, as the selector of message kinds.
    EXPECT_EQ(json::to_text(member_at(member_at(*solved, "kinds"), "selector")), R"({"at":0,"read":"u8"})");
}

TEST_F(KindsAdvice, CheckWarnsOfAFieldThatReadsEveryKindAndOffersItsCondition) {
    struct Case {
        const char* what;
        std::vector<Mapping> mappings;
        bool ok;
        std::vector<std::string> warnings;
        std::string fixes;
    };
    // When a field reads every packet, Check still passes but warns, and it offers that field's
    // kind condition as the fix. When speed is put under 0xd1, it overlaps power at byte 3 and
    // cadence at byte 2, and Check fails with no fixes.
    const Case cases[] = {
        {"each field under its kind's condition", {BIKE_POWER, BIKE_CADENCE, BIKE_SPEED}, true, {}, "[]"},
        {"cadence left to read every packet: speed's low byte on the other kind's",
         {BIKE_POWER, {"cadence", "u8[2]", std::nullopt}, BIKE_SPEED},
         true,
         {"cadence reads byte 2 of every packet, but byte 0 says these are two kinds of message: add "
          "`only_when: u8[0] == 0xd1`"},
         R"([{"expr":"u8[2]","field":"cadence","only_when":"u8[0] == 0xd1","words":"Read it only when u8[0] == 0xd1"}])"},
        {"speed left to read every packet",
         {BIKE_POWER, BIKE_CADENCE, {"speed", "u16le[2] / 100", std::nullopt}},
         true,
         {"speed reads bytes 2 and 3 of every packet, but byte 0 says these are two kinds of message: add "
          "`only_when: u8[0] == 0xd2`"},
         R"([{"expr":"u16le[2] / 100","field":"speed","only_when":"u8[0] == 0xd2","words":"Read it only when u8[0] == 0xd2"}])"},
        // (Check fails on its notes; of its doubts nothing is said)
        {"a field under the other kind's condition reads bytes that fields of that kind read",
         {BIKE_POWER, BIKE_CADENCE, {"speed", "u16le[2] / 100", "u8[0] == 0xd1"}},
         false,
         {"power and speed read the same byte 3 of the packets where u8[0] == 0xd1: one of them reads the other's value",
          "cadence and speed read the same byte 2 of the packets where u8[0] == 0xd1: one of them reads the other's "
          "value"},
         "[]"},
    };
    // Each case checks ok as well as warnings and fixes, since the last case fails.
    for (const Case& c : cases) {
        const auto checked = check_draft_table(*studio, table(c.mappings));
        ASSERT_TRUE(checked) << c.what << ": " << checked.error();
        EXPECT_EQ(member_at(*checked, "ok"), json::Value(c.ok)) << c.what << ": " << json::to_text(*checked);
        EXPECT_EQ(texts(member_at(*checked, "warnings")), c.warnings) << c.what;
        EXPECT_EQ(json::to_text(member_at(*checked, "fixes")), c.fixes) << c.what;
    }
}

// The conditions go from the design into the text Save writes, which saves with nothing to warn of.
TEST_F(KindsAdvice, TheSavedTableCarriesEachFieldsCondition) {
    // The proposed YAML writes each condition as a quoted only_when string.
    const std::string text = table({BIKE_POWER, BIKE_CADENCE, BIKE_SPEED});
    EXPECT_NE(text.find("only_when: \"u8[0] == 0xd1\""), std::string::npos) << text;
    const auto saved = save_table(*studio, writes, TableYaml{text, false});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(member_at(*saved, "ok"), json::Value(true)) << json::to_text(*saved);
    // With every field under its kind's condition, Save warns of nothing.
    EXPECT_EQ(texts(member_at(*saved, "warnings")), std::vector<std::string>{});
}

}  // namespace
}  // namespace reading_advice
}  // namespace movra::studio::test
