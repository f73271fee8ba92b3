// The demo trainer's ride, as a new owner maps it: three notes of power in its steady start, before
// its first effort, all under 256 W, where one byte and two read the same. The solver says the notes cannot tell them apart and
// which reaches power's range; the check and the save warn of the one-byte table. The whole ride
// tells them apart.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/save.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"

namespace movra::studio::test {
namespace demo_trainer {
namespace {

namespace fs = std::filesystem;

const fs::path DATA = fs::path(MOVRA_FIXTURES) / ".." / ".." / "data";
constexpr std::string_view SERVICE = "5a1c0001-6e2b-4f3a-9d7c-3b8e2f4a6c10";
constexpr std::string_view CHR = "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10";

const json::Value& member_at(const json::Value& value, std::string_view key) {
    const json::Value* found = value.as_object().find(key);
    EXPECT_NE(found, nullptr) << key;
    static const json::Value none;
    return found ? *found : none;
}

class DemoTrainer : public StudioTest {
protected:
    void SetUp() override {
        // Power as the registry ships it: up to 3000 W.
        auto power = os::read_file(DATA / "registry" / "fields" / "power.yaml");
        ASSERT_TRUE(power);
        dir.write("fields/power.yaml", *power);
        make();
        auto ride = capture::read_capture(DATA / "fleet" / "vendor-trainer.capture.jsonl");
        ASSERT_TRUE(ride) << ride.error();
        whole = std::move(*ride);
    }

    // The ride's steady start, before its first effort, with the owner's three notes in place of the
    // recording's own.
    std::vector<capture::Line> steady_start() const {
        std::vector<capture::Line> out;
        const capture::Note notes[] = {{.t = 12500, .text = "power=119", .values = {{"power", 119}}},
                                       {.t = 21000, .text = "power=121", .values = {{"power", 121}}},
                                       {.t = 30000, .text = "power=120", .values = {{"power", 120}}}};
        std::size_t next = 0;
        for (const capture::Line& line : whole) {
            if (std::holds_alternative<capture::Note>(line)) continue;
            const auto* packet = std::get_if<capture::Packet>(&line);
            if (packet && packet->t > 34500) break;
            while (packet && next < std::size(notes) && notes[next].t < packet->t) out.emplace_back(notes[next++]);
            out.push_back(line);
        }
        return out;
    }

    void open(const std::string& name, const std::vector<capture::Line>& lines) {
        std::string text;
        for (const capture::Line& line : lines) capture::line_to_json_vec(text, line);
        auto opened = studio->open_capture(captures.write(name, text));
        ASSERT_TRUE(opened) << opened.error();
    }

    json::Value solved_power() {
        auto solved = api_solve(*studio, StreamReq{});
        EXPECT_TRUE(solved) << solved.error();
        if (!solved) return {};
        EXPECT_EQ(member_at(*solved, "stream"), json::Value(std::string(CHR)));
        return member_at(member_at(*solved, "fields"), "power");
    }

    std::string table(std::string_view expr) const {
        return notify_table("trainer-k4", std::string(SERVICE), std::string(CHR), "power", std::string(expr));
    }

    std::vector<capture::Line> whole;
    RegistryWrites writes;
};

TEST_F(DemoTrainer, UnderTwoHundredFiftySixWattsOneByteAndTwoAreUndecided) {
    open("steady-start.capture.jsonl", steady_start());
    const json::Value power = solved_power();
    const json::Value& best = member_at(power, "candidates").as_array().at(0);
    // The ranking stays: one byte first.
    EXPECT_EQ(member_at(best, "expr"), json::Value("u8[2]"));
    EXPECT_NE(json::to_text(member_at(best, "same_as")).find(R"("u16le[2]")"), std::string::npos);
    const json::Value& undecided = member_at(power, "undecided");
    ASSERT_TRUE(undecided.is_object()) << json::to_text(power);
    EXPECT_EQ(member_at(undecided, "tell_apart"), json::Value("note power above 255 W"));
    EXPECT_EQ(member_at(undecided, "primary"), json::Value("u16le[2]"));
    EXPECT_EQ(json::to_text(member_at(undecided, "readings").as_array().at(1)), R"("u16le[2]")");

    auto one_byte = check_draft_table(*studio, table("u8[2]"));
    ASSERT_TRUE(one_byte) << one_byte.error();
    EXPECT_EQ(member_at(*one_byte, "ok"), json::Value(true)) << json::to_text(*one_byte);
    EXPECT_EQ(json::to_text(member_at(*one_byte, "warnings")), R"(["power reads one byte: it cannot show more than 255 W"])");
    EXPECT_EQ(member_at(member_at(*one_byte, "compared").as_array().at(0), "text"), json::Value("power: 3 notes, 119–121 W"));
    auto two_bytes = check_draft_table(*studio, table("u16le[2]"));
    ASSERT_TRUE(two_bytes) << two_bytes.error();
    EXPECT_EQ(json::to_text(member_at(*two_bytes, "warnings")), "[]");

    // A save of the one-byte table goes through, and says the warning with it.
    auto saved = save_table(*studio, writes, TableYaml{table("u8[2]"), false});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(member_at(*saved, "ok"), json::Value(true)) << json::to_text(*saved);
    EXPECT_EQ(json::to_text(member_at(*saved, "warnings")), R"(["power reads one byte: it cannot show more than 255 W"])");
}

TEST_F(DemoTrainer, TheWholeRideTellsThemApart) {
    open("whole.capture.jsonl", whole);
    const json::Value power = solved_power();
    EXPECT_EQ(member_at(member_at(power, "candidates").as_array().at(0), "expr"), json::Value("u16le[2]"));
    EXPECT_EQ(json::to_text(member_at(member_at(power, "candidates").as_array().at(0), "same_as")), R"(["u16le[2] & 0x7fff"])");
    EXPECT_TRUE(member_at(power, "undecided").is_null());
}

}  // namespace
}  // namespace demo_trainer
}  // namespace movra::studio::test
