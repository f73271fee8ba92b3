// A note or confirmation timed at the moment the owner read the display, sent later: the routes'
// `at`, the line that keeps it, the session's wall-clock start the page turns key presses into
// session time with, and what the solver and the check make of a note timed so, or typed late.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "json/decode.hpp"
#include "json/write.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/workbench/draft_check.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* DEVICE = "AA:00:00:00:00:07";
// The wall clock of the studio under test: a whole second, plus less than a millisecond, plus the
// fake monotonic clock's milliseconds, so that wall and session time run together.
constexpr std::int64_t WALL_START_S = 1765497600;

std::string error_of(const RouteResult& result) { return result ? "(answered " + text_of(*result) + ")" : result.error(); }

const json::Value& member(const json::Value& value, std::string_view key) {
    static const json::Value none;
    const json::Value* found = value.is_object() ? value.as_object().find(key) : nullptr;
    return found ? *found : none;
}

// An advert of the device whose power (after the company id) is `watts`; a fifth byte so that it
// counts as carrying data and the device is recorded without a connection.
ble::Advert power_advert(std::uint16_t watts) {
    return ble::Advert{DEVICE, {0x59, 0x00, static_cast<std::uint8_t>(watts & 0xff), static_cast<std::uint8_t>(watts >> 8), 0x01},
                       {}, "Ramp", {}, std::nullopt};
}

// The note line as the releases before marked moments read it: the members they knew, every other
// member passed over.
capture::Note read_as_before(std::string_view line) {
    static const auto reader = json::record_reader(json::Record<capture::Note>{
        "struct variant Line::Note",
        {json::field("t", &capture::Note::t), json::field("text", &capture::Note::text),
         json::field("values", &capture::Note::values, json::Presence::Optional)}});
    auto note = json::decode(line, reader);
    EXPECT_TRUE(note) << (note ? "" : note.error().text());
    return note ? *note : capture::Note{};
}

class MarkedMoment : public StudioTest {
protected:
    // A studio whose wall clock follows the fake monotonic one, 0.4 ms past a whole second.
    void make_following() {
        Clocks clocks{[ms = ms] { return Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms->load()); },
                      [ms = ms] {
                          return WallTime{} + std::chrono::seconds(WALL_START_S) + std::chrono::microseconds(400) +
                                 std::chrono::milliseconds(ms->load());
                      }};
        studio = Studio::create({dir.root(), captures.root(), std::move(clocks), channel.first, nullptr, nullptr});
        receiver = studio->events().subscribe();
    }

    // The ramp device chosen and recording (the session time starts at 0 now).
    fs::path record() {
        start_ = *ms;
        studio->on_advert(power_advert(100));
        EXPECT_TRUE(api_session(*studio, {.device_id = DEVICE}));
        auto started = api_record_start(*studio, {});
        EXPECT_TRUE(started) << (started ? "" : started.error());
        return started ? fs::path(member(*started, "file").as_string()) : fs::path();
    }

    // An advert a second from 1 s to `seconds` s, its power 100 + 10 W for each second.
    void ride_to(int seconds) {
        while (*ms - start_ < seconds * 1000) {
            advance(1000);
            studio->on_advert(power_advert(static_cast<std::uint16_t>(100 + 10 * ((*ms - start_) / 1000))));
        }
    }

    json::Value summary() {
        return read([](Session& s) { return s.source ? s.summary_json() : json::Value(nullptr); });
    }

    std::int64_t start_ = 0;  // the fake clock's milliseconds when the recording started
};

TEST_F(MarkedMoment, ANoteTakesAMomentOfTheLastMinuteAndKeepsWhenItWasTyped) {
    make_following();
    const fs::path file = record();
    advance(70000);
    events();
    struct Case {
        const char* what;
        MarkedAt at;
        std::string answer;
    };
    const Case cases[] = {
        {"12 s back", 58000, R"({"t":58000,"text":"power=1","type":"note","typed":70000,"values":{"power":1.0}})"},
        {"exactly 60 s back", 10000, R"({"t":10000,"text":"power=1","type":"note","typed":70000,"values":{"power":1.0}})"},
        {"now", 70000, R"({"t":70000,"text":"power=1","type":"note","typed":70000,"values":{"power":1.0}})"},
        {"missing: now, as before", std::nullopt, R"({"t":70000,"text":"power=1","type":"note","values":{"power":1.0}})"},
        {"1 ms ahead", 70001, "The marked moment lies in the future."},
        {"before the recording", -1, "The marked moment lies before the recording began."},
        {"61 s back", 9000, "The marked moment lies more than 60 s back: read the display again and mark it anew."},
        {"60 s and 1 ms back", 9999, "The marked moment lies more than 60 s back: read the display again and mark it anew."},
    };
    std::size_t kept = lines().size();
    for (const Case& c : cases) {
        const RouteResult answer = api_note(*studio, TextReq{"power=1", c.at});
        const bool taken = c.answer.starts_with("{");
        EXPECT_EQ(taken ? (answer ? text_of(*answer) : answer.error()) : error_of(answer), c.answer) << c.what;
        EXPECT_EQ(lines().size(), kept += taken ? 1 : 0) << c.what;
        EXPECT_EQ(events(), taken ? std::vector<std::string>{c.answer} : std::vector<std::string>{}) << c.what;
    }
    // The file holds what the session holds, the marked notes after lines of later times.
    EXPECT_EQ(capture::read_capture(file).value(), lines());
}

TEST_F(MarkedMoment, AConfirmationOfAMarkedMomentHoldsTheValueShownThen) {
    dir.table("ramp", bike_table("ramp"));
    make_following();
    record();
    ride_to(20);  // 110 W at 1 s ... 300 W at 20 s
    struct Case {
        const char* what;
        ConfirmReq req;
        std::string answer;
    };
    const auto confirmed = [](int shown, int t) {
        return fmt::format(R"({{"field":"power","ok":true,"shown":{}.0,"source_id":"ramp:AA:00:00:00:00:07","t":{},"type":"confirm"}})",
                           shown, t);
    };
    const Case cases[] = {
        {"unmarked: the value shown now", {"power", std::nullopt, false, std::nullopt}, confirmed(300, 20000)},
        {"marked at an advert", {"power", std::nullopt, false, 5000}, confirmed(150, 5000)},
        {"marked between two", {"power", std::nullopt, false, 12999}, confirmed(220, 12999)},
        {"marked wrong, the console's value kept",
         {"power", 151.0, false, 5000},
         R"({"console":151.0,"field":"power","ok":false,"shown":150.0,"source_id":"ramp:AA:00:00:00:00:07","t":5000,"type":"confirm"})"},
        {"before the first value", {"power", std::nullopt, false, 500}, "No value for 'power' was shown at the marked moment."},
        {"in the future", {"power", std::nullopt, false, 20001}, "The marked moment lies in the future."},
        {"before the recording", {"power", std::nullopt, false, -5}, "The marked moment lies before the recording began."},
    };
    for (const Case& c : cases) {
        const RouteResult answer = api_confirm(*studio, c.req);
        EXPECT_EQ(answer ? text_of(*answer) : answer.error(), c.answer) << c.what;
    }
    // A minute later the values shown a minute back are still known, older ones not.
    ride_to(75);
    EXPECT_EQ(error_of(api_confirm(*studio, {"power", std::nullopt, false, 14000})),
              "The marked moment lies more than 60 s back: read the display again and mark it anew.");
    const RouteResult minute = api_confirm(*studio, {"power", std::nullopt, false, 15000});
    EXPECT_EQ(minute ? text_of(*minute) : minute.error(), confirmed(250, 15000));
}

// The page turns the moment a key was pressed (its wall clock) into session time with
// `started_ms`: what it makes of a key pressed now is accepted, and the start never moves.
TEST_F(MarkedMoment, TheSummaryGivesTheWallClockStartOfTheSessionTime) {
    make_following();
    studio->on_advert(power_advert(100));
    advance(3000);
    ASSERT_TRUE(api_session(*studio, {.device_id = DEVICE}));
    EXPECT_EQ(member(summary(), "started_ms"), json::Value(nullptr));
    ASSERT_TRUE(api_record_start(*studio, {}));
    // 3 s and 0.4 ms past the whole second, rounded up.
    const std::uint64_t started = static_cast<std::uint64_t>(WALL_START_S) * 1000 + 3001;
    EXPECT_EQ(member(summary(), "started_ms"), json::Value(started));
    advance(12345);
    studio->on_advert(power_advert(120));
    EXPECT_EQ(member(summary(), "started_ms"), json::Value(started));
    const auto now_in_page = static_cast<std::int64_t>(
        std::chrono::floor<std::chrono::milliseconds>(studio->clocks().wall().time_since_epoch()).count());
    const RouteResult note = api_note(*studio, TextReq{"power=1", now_in_page - static_cast<std::int64_t>(started)});
    ASSERT_TRUE(note) << note.error();
    EXPECT_LE(member(*note, "t").as_uint(), member(*note, "typed").as_uint());
    EXPECT_GE(member(*note, "t").as_uint(), 12344u);
    // Stopped, the recording's lines still count from there; a file opened from disk has no such
    // start (its header gives it to the second only).
    ASSERT_TRUE(api_record_stop(*studio));
    EXPECT_EQ(member(summary(), "started_ms"), json::Value(started));
    const fs::path file(member(summary(), "file").as_string());
    ASSERT_TRUE(api_session(*studio, {.capture = file.string()}));
    EXPECT_EQ(member(summary(), "started_ms"), json::Value(nullptr));
    // The duration is the latest time, though the marked note ends the lines.
    EXPECT_EQ(member(summary(), "duration_ms"), json::Value(std::uint64_t{12345}));
}

// The display read at 5 s (150 W), the note sent at 17 s, while the device has gone on to 220 W.
// With its moment the solver and the check hold it against 150 W and it passes; without, it fails
// and the check says that it was probably typed late, and names it for a withdrawal.
TEST_F(MarkedMoment, ANoteTypedLateIsHeldAtItsMomentOrNamedAsLate) {
    make_following();
    struct Case {
        const char* what;
        MarkedAt at;
    };
    for (const Case& c : {Case{"marked", 5000}, Case{"unmarked", std::nullopt}}) {
        SCOPED_TRACE(c.what);
        const fs::path file = record();
        ride_to(3);
        ASSERT_TRUE(api_note(*studio, TextReq{"power=130"}));  // typed at once
        ride_to(17);
        ASSERT_TRUE(api_note(*studio, TextReq{"power=150", c.at}));
        ride_to(25);
        ASSERT_TRUE(api_record_stop(*studio));
        events();

        auto solved = api_solve(*studio, StreamReq{"adv"});
        ASSERT_TRUE(solved) << solved.error();
        std::vector<std::string> fitting;
        for (const json::Value& candidate : member(member(member(*solved, "fields"), "power"), "candidates").as_array())
            if (member(candidate, "fits") == json::Value(2)) fitting.push_back(member(candidate, "expr").as_string());

        auto checked = check_draft_table(*studio, bike_table("ramp"));
        ASSERT_TRUE(checked) << checked.error();
        const std::string problems = text_of(member(*checked, "problems"));
        const std::string late = text_of(member(*checked, "late_notes"));

        // Read back as the releases before read it, the note is timed the same.
        const std::string text = os::read_file(file).value();
        const std::size_t at = text.find(R"("text":"power=150")");
        ASSERT_NE(at, std::string::npos);
        const std::size_t begin = text.rfind('\n', at) + 1;
        const capture::Note before = read_as_before(std::string_view(text).substr(begin, text.find('\n', at) - begin));
        EXPECT_EQ(before.t, c.at ? 5000u : 17000u);
        EXPECT_EQ(before.values, (std::map<std::string, double>{{"power", 150.0}}));

        if (c.at) {
            EXPECT_THAT(fitting, testing::Contains("u16le[0]"));
            EXPECT_EQ(member(*checked, "ok"), json::Value(true)) << problems;
            EXPECT_EQ(late, "[]");
            // So does the check of the file opened from disk, with what the releases before make of
            // the note's line.
            std::string without_typed = text;
            const std::size_t typed = without_typed.find(R"(,"typed":17000)");
            ASSERT_NE(typed, std::string::npos);
            without_typed.erase(typed, std::string_view(R"(,"typed":17000)").size());
            captures.write("before.capture.jsonl", without_typed);
            ASSERT_TRUE(api_session(*studio, {.capture = (captures.root() / "before.capture.jsonl").string()}));
            auto again = check_draft_table(*studio, bike_table("ramp"));
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(member(*again, "ok"), json::Value(true)) << text_of(member(*again, "problems"));
        } else {
            EXPECT_THAT(fitting, testing::Not(testing::Contains("u16le[0]")));
            EXPECT_EQ(member(*checked, "ok"), json::Value(false));
            EXPECT_THAT(problems, HasSubstr("this capture: at 17 s the rider noted power=150, the table decodes 190"));
            EXPECT_EQ(late,
                      R"([{"field":"power","noted":150.0,"t":17000,"text":"power=150","words":"at 17 s the rider noted )"
                      R"(power=150; the device showed 150 at 5 s: the note was probably typed late"}])");
            // The hint names the note as a withdrawal does; withdrawn, the table passes.
            ASSERT_TRUE(api_note_withdraw(*studio, NoteReq{17000, "power=150"}));
            auto withdrawn = check_draft_table(*studio, bike_table("ramp"));
            ASSERT_TRUE(withdrawn) << withdrawn.error();
            EXPECT_EQ(member(*withdrawn, "ok"), json::Value(true)) << text_of(member(*withdrawn, "problems"));
            EXPECT_EQ(text_of(member(*withdrawn, "late_notes")), "[]");
        }
    }
}

// A marked note is withdrawn and restored by its moment, as every note is by its time.
TEST_F(MarkedMoment, AMarkedNoteIsWithdrawnByItsMoment) {
    make_following();
    const fs::path file = record();
    ride_to(20);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=150", 5000}));
    EXPECT_EQ(error_of(api_note_withdraw(*studio, NoteReq{20000, "power=150"})), "There is no such note in this recording.");
    const RouteResult withdrawn = api_note_withdraw(*studio, NoteReq{5000, "power=150"});
    ASSERT_TRUE(withdrawn) << withdrawn.error();
    EXPECT_EQ(text_of(*withdrawn), R"({"t":5000,"text":"power=150","withdrawn":true})");
    EXPECT_EQ(member(summary(), "notes"), json::Value(0));
    ASSERT_TRUE(api_note_restore(*studio, NoteReq{5000, "power=150"}));
    EXPECT_EQ(member(summary(), "notes"), json::Value(1));
    EXPECT_EQ(capture::read_capture(file).value(), lines());
}

}  // namespace
}  // namespace movra::studio::test
