// Check and Save say when a field's reading is doubted over the whole stream or cannot show the
// field's range, in the doubt's own words, and Check offers the reading the solver recommends: on the
// demo trainer's first hundred seconds, noted promptly three times.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/save.hpp"
#include "support/studio_fixture.hpp"
#include "text/hex.hpp"

namespace movra::studio::test {
namespace reading_advice {
namespace {

namespace fs = std::filesystem;

const fs::path DATA = fs::path(MOVRA_FIXTURES) / ".." / ".." / "data";
constexpr std::string_view CHR = "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10";

std::vector<std::string> texts(const json::Value& array) {
    std::vector<std::string> out;
    for (const json::Value& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

class ReadingAdvice : public StudioTest {
protected:
    void SetUp() override {
        shipped_fields({"power", "cadence", "speed", "heart_rate"});
        make();
        auto ride = capture::read_capture(DATA / "fleet" / "vendor-trainer.capture.jsonl");
        ASSERT_TRUE(ride) << ride.error();
        // The first hundred seconds, and a note a second after each of the packets nearest 20, 40 and
        // 60 s, of the values the display showed: power u16le[2], cadence u8[4], speed u16le[5] / 100.
        std::vector<capture::Line> lines;
        for (const capture::Line& line : *ride) {
            if (std::holds_alternative<capture::Note>(line) || capture::time_of(line) > 100000) continue;
            lines.push_back(line);
            const auto* p = std::get_if<capture::Packet>(&line);
            if (!p || !p->data || (p->t / 1000 != 20 && p->t / 1000 != 40 && p->t / 1000 != 60)) continue;
            const auto b = text::hex_decode(*p->data).value();
            lines.emplace_back(capture::Note{.t = p->t + 1000,
                                             .text = "noted",
                                             .values = {{"power", b[2] | (b[3] << 8)},
                                                        {"cadence", b[4]},
                                                        {"speed", std::round((b[5] | (b[6] << 8)) / 10.0) / 10}}});
        }
        std::string text;
        for (const capture::Line& line : lines) capture::line_to_json_vec(text, line);
        auto opened = studio->open_capture(captures.write("first-100-s.capture.jsonl", text));
        ASSERT_TRUE(opened) << opened.error();
    }

    // The table the design makes of these mappings.
    std::string table(const std::vector<Mapping>& mappings) {
        TableDesign design;
        design.stream = std::string(CHR);
        design.mappings = mappings;
        auto proposed = api_table_propose(*studio, design);
        EXPECT_TRUE(proposed) << proposed.error();
        return proposed ? member_at(*proposed, "yaml").as_string() : "";
    }

    RegistryWrites writes;
};

const Mapping POWER{"power", "u16le[2]", std::nullopt};
const Mapping CADENCE{"cadence", "u8[4]", std::nullopt};
const Mapping SPEED{"speed", "u16le[5] / 100", std::nullopt};

TEST_F(ReadingAdvice, CheckWarnsOfDoubtedReadingsAndOffersTheRecommendedOne) {
    struct Case {
        const char* what;
        std::vector<Mapping> mappings;
        std::vector<std::string> warnings;
        std::string fixes;
    };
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
    const std::string text = table({POWER, CADENCE, SPEED, {"heart_rate", "u8[8]", std::nullopt}});
    const auto checked = check_draft_table(*studio, text);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(member_at(*checked, "ok"), json::Value(true)) << json::to_text(*checked);
    const auto saved = save_table(*studio, writes, TableYaml{text, false});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(member_at(*saved, "ok"), json::Value(true)) << json::to_text(*saved);
    EXPECT_EQ(member_at(*saved, "warnings"), member_at(*checked, "warnings"));
    EXPECT_EQ(texts(member_at(*saved, "warnings")),
              std::vector<std::string>{"heart_rate reads u8[8]: byte 8 adds up the packet's other bytes, as a checksum does"});
}

}  // namespace
}  // namespace reading_advice
}  // namespace movra::studio::test
