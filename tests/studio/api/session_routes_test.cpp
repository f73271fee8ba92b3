// The session's requests called directly on a studio over temporary folders: choosing a source,
// starting recordings, writes, notes, confirmations and series, with their refusals in order.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "studio/workbench/note_values.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/workbench/verdict.hpp"
#include "support/files.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"

namespace movra::studio {
namespace {

using test::text_of;
using testing::ElementsAre;
using testing::IsEmpty;

// Device ids the fixture advertises. Choices below match them by exact text, so the bike's id in
// lower case is refused as out of range.
constexpr const char* ROUTES_BIKE = "AA:00:00:00:00:01";
constexpr const char* HRM = "AA:00:00:00:00:02";

// The line as the file holds it, members in their own order.
std::string line_text(const capture::Line& line) {
    std::string text;
    // Serialises the line with the capture writer, so a test can compare it with the exact text
    // the file gets, member order included.
    capture::line_to_json_vec(text, line);
    // Drops the last character the writer appends after the JSON object, leaving text that
    // compares directly with a literal line.
    text.pop_back();
    return text;
}

// Turns a route result into one string to compare with an expected refusal. A success comes back
// as "(answered …)" with its JSON, so a route that wrongly answers fails the comparison and shows
// what it answered.
std::string error_of(const RouteResult& result) { return result ? "(answered " + text_of(*result) + ")" : result.error(); }

ble::Advert session_advert(std::string id, std::vector<std::uint8_t> mfr,
                           std::optional<std::string> name = std::nullopt, std::vector<std::string> services = {}) {
    // Builds an advert from the given id, manufacturer bytes, optional name and service list; the
    // remaining two members stay empty.
    return ble::Advert{std::move(id), std::move(mfr), std::move(services), std::move(name), {}, std::nullopt};
}

// Every line of the file as the capture reader reads it.
std::vector<capture::Line> read_back(const std::filesystem::path& path) {
    // Reads the written file back through the capture reader, so a test checks what a later reader
    // will see and not what the studio holds in memory.
    auto lines = capture::read_capture(path);
    EXPECT_TRUE(lines) << (lines ? "" : lines.error());
    // A file that fails to read fails the test with the reader's error and gives an empty list, so
    // the comparison that follows also fails without dereferencing an error.
    return lines ? *lines : std::vector<capture::Line>{};
}

class SessionRoutes : public test::StudioTest {
protected:
    // Each test starts from a studio that knows the bike table and has seen one advert from each
    // device.
    SessionRoutes() {
        dir.table("bike", test::bike_table());
        make();
        // A bike whose adverts carry data, and a heart-rate monitor that only names a service.
        studio->on_advert(session_advert(ROUTES_BIKE, {0x59, 0x00, 0x96, 0x00, 0x01, 0x02}, "Trainer 2 (Pro)"));
        // The monitor's advert has no name and no data beyond the company id, only a service;
        // choosing it later answers with the name "device" and connect true, unlike the bike.
        studio->on_advert(session_advert(HRM, {0x59, 0x00, 0x01, 0x02}, std::nullopt, {"180d"}));
        // The events these adverts caused are collected here, so a test's first events() call
        // holds only what the test itself did.
        events();
    }

    // Unwraps a result the test needs to succeed. A refusal fails the test with its message and
    // yields a default value, so the test can go on and report further mismatches.
    json::Value must(const RouteResult& result) {
        EXPECT_TRUE(result) << result.error();
        return result ? *result : json::Value();
    }

    // The path of the file that a recording answer names under "file".
    std::filesystem::path file_of(const json::Value& summary) {
        return std::filesystem::path(summary.as_object().find("file")->as_string());
    }
};

TEST_F(SessionRoutes, ChoosingADeviceBuildsItsHeaderAndConnectMode) {
    // The capture member is ignored when a device id is given. The bike's advert carries data, so
    // it records without connecting, and its company id 0059 matches the advert's first two bytes,
    // 0x59 then 0x00, read low byte first.
    const json::Value bike = must(api_session(*studio, {.device_id = ROUTES_BIKE, .capture = "ignored"}));
    EXPECT_EQ(text_of(*bike.as_object().find("name")), R"x("Trainer 2 (Pro)")x");
    EXPECT_EQ(text_of(*bike.as_object().find("connect")), "false");
    EXPECT_EQ(text_of(*bike.as_object().find("company_id")), R"("0059")");
    // Choosing a source sends a disconnect to the radio even though nothing was connected.
    EXPECT_THAT(commands(), ElementsAre(ble::RadioCommand{ble::DisconnectCommand{}}));
    // Nothing was open, so nothing was stopped.
    EXPECT_THAT(events(), ElementsAre(R"({"type":"session"})"));
    // The header's start time, 2025-12-12T00:00:00Z, reappears as 20251212-000000 in the recording
    // file names of the broadcast test below.
    const auto header = std::get<capture::Header>(lines().front());
    EXPECT_EQ(header.host, "linux");
    EXPECT_EQ(header.started, "2025-12-12T00:00:00Z");

    // The monitor's advert named no device, so the answer falls back to "device" and asks to
    // connect.
    const json::Value hrm = must(api_session(*studio, {.device_id = HRM}));
    EXPECT_EQ(text_of(*hrm.as_object().find("name")), R"("device")");
    EXPECT_EQ(text_of(*hrm.as_object().find("connect")), "true");
    // The header is checked as raw text, so member order and the absence of a name in device are
    // part of the expectation.
    EXPECT_EQ(line_text(lines().front()),
              R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux","started":"2025-12-12T00:00:00Z","device":{"company_id":"0059","services":["180d"]}})");

    // An empty request closes the source: the answer is an empty object and the session holds no
    // source afterwards.
    EXPECT_EQ(text_of(must(api_session(*studio, {}))), "{}");
    EXPECT_FALSE(read([](Session& s) { return s.source.has_value(); }));
}

TEST_F(SessionRoutes, ChoosingRefusesUnknownDevicesAndBadCapturesAfterStopping) {
    // A recording is running on the bike before the refusals, so each refusal is checked against a
    // source that had to be stopped first.
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    ASSERT_TRUE(api_record_start(*studio, {}));
    // A folder, a file that is not JSON, and a file holding a byte that is not valid UTF-8, each
    // named like a capture.
    const auto folder = captures.root() / "folder.capture.jsonl";
    std::filesystem::create_directories(folder);
    captures.write("junk.capture.jsonl", "not json\n");
    captures.write("latin.capture.jsonl", std::string("{\"type\":\"note\",\"t\":0,\"text\":\"\xe9\"}\n"));
    struct Case {
        SessionReq req;
        std::string error;
    };
    // Device ids are compared as given, so the bike's id in lower case is as unknown as an id
    // never seen. Capture errors carry the path, followed by the operating system's or the
    // reader's own text.
    const Case cases[] = {
        {{.device_id = "aa:00:00:00:00:01"}, "That device is no longer in range."},
        {{.device_id = "AA:00:00:00:00:09"}, "That device is no longer in range."},
        // A capture that cannot be opened is named with the reader's reason.
        {{.capture = (captures / "missing.capture.jsonl").string()},
         (captures / "missing.capture.jsonl").string() + ": No such file or directory (os error 2)"},
        {{.capture = folder.string()}, folder.string() + ": Is a directory (os error 21)"},
        {{.capture = (captures / "junk.capture.jsonl").string()},
         (captures / "junk.capture.jsonl").string() + ": line 1: expected ident at line 1 column 2"},
        {{.capture = (captures / "latin.capture.jsonl").string()},
         (captures / "latin.capture.jsonl").string() + ": stream did not contain valid UTF-8"},
    };
    // Takes the events of choosing and starting, so the check below sees only what the refusals
    // published.
    events();
    for (const Case& c : cases) {
        const auto result = api_session(*studio, c.req);
        // On an unexpected success the answer is printed, since result.error() would hold no
        // message.
        ASSERT_FALSE(result) << text_of(*result);
        EXPECT_EQ(result.error(), c.error);
    }
    // The old source is still open, stopped, and its recording whole.
    EXPECT_TRUE(
        read([](Session& s) { return s.source && !s.source->recording && s.source->device_id == ROUTES_BIKE; }));
    // A refused choice publishes no session event.
    EXPECT_THAT(events(), testing::Not(testing::Contains(R"({"type":"session"})")));
    // Stopping left the recording's file readable and holding only its header: no packet or note
    // was written before the refusals.
    for (const auto& line : read_back(*read([](Session& s) { return s.source->file; })))
        EXPECT_TRUE(std::holds_alternative<capture::Header>(line));
}

TEST_F(SessionRoutes, ARecordingStartRefusesInOrder) {
    // Refusals come in a fixed order, and with no source at all the missing device is named first.
    EXPECT_EQ(error_of(api_record_start(*studio, {})), "Choose a device first.");
    // A capture whose header names the device "Old" becomes the source. Recording is then refused,
    // because a source opened from a file cannot record.
    captures.write("old.capture.jsonl", R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Old"}})"
                                        "\n");
    ASSERT_TRUE(api_session(*studio, {.capture = (captures.root() / "old.capture.jsonl").string()}));
    EXPECT_EQ(error_of(api_record_start(*studio, {})),
              "This is a capture file. Choose the device in Devices to record more.");
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    ASSERT_TRUE(api_record_start(*studio, {}));
    // A second start while recording is refused before its connect flag takes effect.
    EXPECT_EQ(error_of(api_record_start(*studio, {.connect = true})), "Already recording.");
    // The refused request's connect = true did not reach the source, so the bike still records
    // without connecting.
    EXPECT_FALSE(read([](Session& s) { return s.source->connect; }));
}

TEST_F(SessionRoutes, ABroadcastRecordingWritesItsLinesAndStartsOverInANewFile) {
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    // The events and commands of choosing are taken first, so the checks after record_start see
    // only what starting sent.
    events();
    commands();
    const json::Value first = must(api_record_start(*studio, {}));
    EXPECT_EQ(text_of(*first.as_object().find("recording")), "true");
    const auto first_path = file_of(first);
    // The name "Trainer 2 (Pro)" became "trainer-2--pro-": lower case, with the space and both
    // parentheses each turned into a dash. A dash and the header's start time, 20251212-000000,
    // follow.
    EXPECT_EQ(first_path.filename(), "trainer-2--pro--20251212-000000.capture.jsonl");
    EXPECT_THAT(events(), ElementsAre(R"({"on":true,"type":"recording"})"));
    // A broadcast recording sends no radio command; a connected one does, as the next test shows.
    EXPECT_THAT(commands(), IsEmpty());

    // Forty milliseconds pass before an advert with different data and a note, so the file gains
    // two lines after its header.
    advance(40);
    studio->on_advert(session_advert(ROUTES_BIKE, {0x59, 0x00, 0xc8, 0x00, 0x01, 0x02}));
    ASSERT_TRUE(api_note(*studio, {"power=200"}));
    ASSERT_TRUE(studio->stop_recording());
    const auto first_lines = lines();
    ASSERT_EQ(first_lines.size(), 3u);
    // The file on disk holds exactly what the session kept for this recording.
    EXPECT_EQ(read_back(first_path), first_lines);

    // The same device again within the same second: a new file, and only a fresh header.
    const json::Value second = must(api_record_start(*studio, {}));
    const auto second_path = file_of(second);
    EXPECT_EQ(second_path.filename(), "trainer-2--pro--20251212-000000-2.capture.jsonl");
    EXPECT_EQ(read_back(first_path), first_lines);
    // The new file starts with only its header: nothing of the first recording is carried over,
    // and the session's lines are now this file's.
    const auto fresh = read_back(second_path);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh, lines());
    // The answer's duration starts at zero for the new recording.
    EXPECT_EQ(text_of(*second.as_object().find("duration_ms")), "0");
}

TEST_F(SessionRoutes, AConnectedRecordingSendsConnectAndDropsWritesQueuedBefore) {
    ASSERT_TRUE(api_session(*studio, {.device_id = HRM}));
    commands();
    ASSERT_TRUE(api_record_start(*studio, {}));
    // The monitor was chosen with connect true, so starting sends a connect to its id.
    EXPECT_THAT(commands(), ElementsAre(ble::RadioCommand{ble::ConnectCommand{HRM}}));
    // Puts a write straight into the source's pending queue, as if it were queued while connected.
    studio->act([](Session& s, Outbox&) { s.source->pending.push_back(ble::WriteCommand{"2ad9", {0}, true}); });
    ASSERT_TRUE(studio->stop_recording());
    // Restarting with connect = false sends nothing and leaves the queue empty, so a write queued
    // for an earlier connection is not sent on a later recording.
    ASSERT_TRUE(api_record_start(*studio, {.connect = false}));
    EXPECT_THAT(commands(), IsEmpty());
    EXPECT_TRUE(read([](Session& s) { return s.source->pending.empty() && !s.source->connect; }));
}

TEST_F(SessionRoutes, AFileThatCannotBeCreatedIsRefusedWithItsPath) {
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    // Replaces the captures folder with a plain file, so no recording file can be created under
    // it.
    std::filesystem::remove_all(captures.root());
    ASSERT_TRUE(movra::test::write_file(captures.root(), "a file where the folder should be"));
    const auto result = api_record_start(*studio, {});
    ASSERT_FALSE(result);
    // The refusal carries the operating system's error, and the recording does not start.
    EXPECT_THAT(result.error(), testing::HasSubstr("(os error"));
    EXPECT_FALSE(read([](Session& s) { return s.source->recording; }));
}

TEST_F(SessionRoutes, WritesNeedAConnectedRecordingThenGoToTheRadio) {
    struct Case {
        std::string hex;
        std::string error;
        std::vector<std::uint8_t> bytes;
    };
    // Before any connection, even a bad text is answered with the connection message.
    EXPECT_EQ(error_of(api_write(*studio, {"2ad9", "zz", std::nullopt})), "Connect to the device first (Tester \u2192 Connect).");
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    ASSERT_TRUE(api_record_start(*studio, {}));
    // A broadcast recording does not count as connected.
    EXPECT_EQ(error_of(api_write(*studio, {"2ad9", "00", std::nullopt})), "Connect to the device first (Tester \u2192 Connect).");
    ASSERT_TRUE(studio->stop_recording());
    // Only a recording started with connect = true takes writes.
    ASSERT_TRUE(api_record_start(*studio, {.connect = true}));
    // Takes the connect command of the start, so each case sees only its own write.
    commands();
    // Blanks, tabs and newlines between digits are skipped, and an empty text sends zero bytes. An
    // odd count of digits is refused, and so is a 0x prefix.
    const Case cases[] = {
        {"00", "", {0x00}}, {"0 0", "", {0x00}}, {"", "", {}}, {"A0\tff\n", "", {0xa0, 0xff}},
        {"abc", "hex with an odd number of digits", {}}, {"zz", "not hex", {}}, {"0x96", "not hex", {}},
    };
    for (const Case& c : cases) {
        // Each case sends with the third member false and expects the write command to carry false
        // as well.
        const auto result = api_write(*studio, {"2ad9", c.hex, false});
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.hex << ": " << result.error();
            EXPECT_EQ(text_of(*result), R"({"sent":true})");
            EXPECT_THAT(commands(), ElementsAre(ble::RadioCommand{ble::WriteCommand{"2ad9", c.bytes, false}})) << c.hex;
        } else {
            EXPECT_EQ(error_of(result), c.error) << c.hex;
            // A refused text reaches no radio command.
            EXPECT_THAT(commands(), IsEmpty());
        }
    }
    // Leaving the third member unset sends the write with true.
    ASSERT_TRUE(api_write(*studio, {"2ad9", "01", std::nullopt}));
    EXPECT_THAT(commands(), ElementsAre(ble::RadioCommand{ble::WriteCommand{"2ad9", {0x01}, true}}));
}

TEST(NoteValues, TokensGiveNumbersOnlyWhenWhollyDecimal) {
    struct Case {
        std::string text;
        std::map<std::string, double> values;
    };
    // Each token is key=value, split on white space, Unicode spaces such as U+3000, U+00A0 and
    // U+2029 included. A value counts only if all of it parses as a decimal. Units, commas, hex,
    // underscores, inf, nan and overflow to infinity give nothing, while 1e-999 underflows to 0
    // and is kept. Keys are case-sensitive, a later key replaces an earlier one, and "a=b=3" is
    // dropped.
    const Case cases[] = {
        {"power=150", {{"power", 150}}},
        {"power=150W", {}},
        {"power=1,5", {}},
        {"power=", {}},
        {"power=0x96", {}},
        {"hr=1e2", {{"hr", 100}}},
        {"x=-.5", {{"x", -0.5}}},
        {"x=+2", {{"x", 2}}},
        {"x=1.", {{"x", 1}}},
        {"x=007", {{"x", 7}}},
        {"x=.", {}},
        {"x=1e", {}},
        {"x=1e+", {}},
        {"x=1_000", {}},
        {"x= 5", {}},
        {"x=inf", {}},
        {"x=nan", {}},
        {"x=1.2.3", {}},
        {"=5", {}},
        {"a=b=3", {}},
        {"Power=150 power=1", {{"Power", 150}, {"power", 1}}},
        {"x=1e999", {}},
        {"x=-1e999", {}},
        {"x=1e-999", {{"x", 0}}},
        {"x=1e99999999999999999999", {}},
        {"power = 150", {}},
        {"power=150 power=160", {{"power", 160}}},
        {"power=150\u3000cadence=82\u00a0hr=60\u2029a=1", {{"a", 1}, {"cadence", 82}, {"hr", 60}, {"power", 150}}},
        {"speed=30.1 km/h", {{"speed", 30.1}}},
        {"\u00e9t\u00e9=3", {{"\u00e9t\u00e9", 3}}},
    };
    // The values come back as a std::map sorted by key, so their order in the text does not matter
    // to the comparison.
    for (const Case& c : cases) EXPECT_EQ(note_values(c.text), c.values) << c.text;
    // An underflow keeps its sign: -1e-999 is negative zero, which compares equal to 0, so only
    // signbit can tell.
    EXPECT_TRUE(std::signbit(*strict_decimal("-1e-999")));
    // The largest finite double is read exactly and not refused as overflowing.
    EXPECT_EQ(strict_decimal("1.7976931348623157e308"), std::numeric_limits<double>::max());
}

TEST_F(SessionRoutes, NotesAreRefusedInOrderAndKeptWithTheirValues) {
    // The empty check comes first: a note of white space only, U+2003 included, is refused before
    // any source exists.
    EXPECT_EQ(error_of(api_note(*studio, {" \n\t\u2003"})), "The note is empty.");
    EXPECT_EQ(error_of(api_note(*studio, {"power=1"})), "Choose a device first.");
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    // A chosen source is not enough, because notes are kept only while recording.
    EXPECT_EQ(error_of(api_note(*studio, {"power=1"})),
              "Notes are saved while recording: they say what the display showed at that moment.");
    // The refused note wrote nothing, so the source's lines are still just its header.
    EXPECT_EQ(lines().size(), 1u);
    const auto path = file_of(must(api_record_start(*studio, {})));
    events();

    // The note below is stamped t = 812, the time advanced since the recording started.
    advance(812);
    // Surrounding white space is trimmed from the kept text, and the values are written as
    // doubles.
    const json::Value note = must(api_note(*studio, {"  power=150 heart_rate=82\n"}));
    EXPECT_EQ(text_of(note), R"({"t":812,"text":"power=150 heart_rate=82","type":"note","values":{"heart_rate":82.0,"power":150.0}})");
    EXPECT_THAT(events(), ElementsAre(text_of(note)));
    // Keys that are no field: the note is kept and published as typed, and only the answer says so.
    const json::Value mistyped = must(api_note(*studio, {"powr=150 cadence=82"}));
    const std::string line = R"({"t":812,"text":"powr=150 cadence=82","type":"note","values":{"cadence":82.0,"powr":150.0}})";
    EXPECT_EQ(text_of(mistyped),
              R"({"no_field":"cadence is no field: nothing will check it. powr is no field: did you mean power?",)" +
                  line.substr(1));
    // The published event is the line without no_field.
    EXPECT_THAT(events(), ElementsAre(line));
    // Blanks around '=' make no token, so this note has no values member; the newline inside is
    // kept and escaped.
    const json::Value plain = must(api_note(*studio, {"power = 150\nline two"}));
    EXPECT_EQ(text_of(plain), R"({"t":812,"text":"power = 150\nline two","type":"note"})");
    // A note is one line a person typed: one at both bounds is kept, one past either is refused.
    std::string values;
    // NOTE_MOST_VALUES tokens, then padding to exactly NOTE_MOST_BYTES bytes, so one note reaches
    // both bounds at once.
    for (std::size_t i = 0; i < NOTE_MOST_VALUES; ++i) values += "k" + std::to_string(i) + "=1 ";
    const std::string longest = values + std::string(NOTE_MOST_BYTES - values.size(), 'x');
    ASSERT_TRUE(api_note(*studio, {longest}));
    // One byte more is refused with NOTE_TOO_LONG.
    EXPECT_EQ(error_of(api_note(*studio, {longest + "x"})), NOTE_TOO_LONG);
    // A 49th value is refused even though the text is short.
    EXPECT_EQ(error_of(api_note(*studio, {values + "k48=1"})),
              "A note carries at most 48 values: one for each number the display shows.");
    const std::string controls = std::string("a\x01") + "b=2\x7f";
    const json::Value control = must(api_note(*studio, {controls}));
    EXPECT_EQ(text_of(control), "{\"t\":812,\"text\":\"a\\u0001b=2\x7f\",\"type\":\"note\"}");

    // Six lines: the header and the five kept notes, none of the refused ones, and the file
    // matches them.
    EXPECT_EQ(read_back(path), lines());
    EXPECT_EQ(lines().size(), 6u);
}

TEST(ConfirmVerdict, ConsoleValuesThatDisagreeMakeAWrongMark) {
    struct Case {
        bool wrong;
        std::optional<double> console;
        Verdict verdict;
    };
    // A console value within 1e-9 of the shown 150 agrees and is not kept; further away, it makes
    // the verdict wrong and is kept. Marking wrong fails the verdict in both cases here, and an
    // equal console value is then kept. A NaN console disagrees.
    const Case cases[] = {
        {false, std::nullopt, {true, std::nullopt}},
        {false, 150.0, {true, std::nullopt}},
        {false, 151.0, {false, 151.0}},
        {false, 150.0 + 0.5e-9, {true, std::nullopt}},
        {false, 150.0 + 2e-9, {false, 150.0 + 2e-9}},
        {true, std::nullopt, {false, std::nullopt}},
        {true, 150.0, {false, 150.0}},
        {false, std::nan(""), {false, std::nan("")}},
    };
    for (const Case& c : cases) {
        const Verdict got = confirm_verdict(c.wrong, c.console, 150.0);
        EXPECT_EQ(got.ok, c.verdict.ok) << c.wrong << " " << c.console.value_or(-1);
        EXPECT_EQ(got.console.has_value(), c.verdict.console.has_value());
        // NaN never equals itself, so a NaN console is checked only for presence.
        if (got.console && !std::isnan(*got.console)) {
            EXPECT_EQ(*got.console, *c.verdict.console);
        }
    }
    // Exactly 1e-9 apart is a difference.
    EXPECT_FALSE(confirm_verdict(false, 1e-9, 0.0).ok);
}

TEST_F(SessionRoutes, ConfirmationsNeedALiveValueAndAreRecorded) {
    EXPECT_EQ(error_of(api_confirm(*studio, {"power", std::nullopt, false})), "Choose a device first.");
    ASSERT_TRUE(api_session(*studio, {.device_id = ROUTES_BIKE}));
    EXPECT_EQ(error_of(api_confirm(*studio, {"power", std::nullopt, false})),
              "Confirming is done while recording, with the device in front of you.");
    const auto path = file_of(must(api_record_start(*studio, {})));
    // The third refusal: the bike is recording, but the table has not yet decoded a power value in
    // this recording.
    EXPECT_EQ(error_of(api_confirm(*studio, {"power", std::nullopt, false})), "No value for 'power' has been decoded yet.");
    // An advert whose power the confirmation cases below show as 150.
    studio->on_advert(session_advert(ROUTES_BIKE, {0x59, 0x00, 0x96, 0x00, 0x01, 0x02}));
    // Field names are case-sensitive, so "Power" is still undecoded.
    EXPECT_EQ(error_of(api_confirm(*studio, {"Power", std::nullopt, false})), "No value for 'Power' has been decoded yet.");
    events();
    // The confirm lines carry t = 5, the time advanced since the recording started.
    advance(5);

    struct Case {
        ConfirmReq req;
        std::string line;
    };
    // With no console value, ok follows the wrong flag. With one, it must also agree with the
    // shown 150. The console is kept in the line only when the verdict is not ok, and source_id is
    // "bike:" followed by the device id.
    const Case cases[] = {
        {{"power", std::nullopt, false}, R"({"field":"power","ok":true,"shown":150.0,"source_id":"bike:AA:00:00:00:00:01","t":5,"type":"confirm"})"},
        {{"power", 150.0, false}, R"({"field":"power","ok":true,"shown":150.0,"source_id":"bike:AA:00:00:00:00:01","t":5,"type":"confirm"})"},
        {{"power", 151.0, false}, R"({"console":151.0,"field":"power","ok":false,"shown":150.0,"source_id":"bike:AA:00:00:00:00:01","t":5,"type":"confirm"})"},
        {{"power", std::nullopt, true}, R"({"field":"power","ok":false,"shown":150.0,"source_id":"bike:AA:00:00:00:00:01","t":5,"type":"confirm"})"},
        {{"power", 150.0, true}, R"({"console":150.0,"field":"power","ok":false,"shown":150.0,"source_id":"bike:AA:00:00:00:00:01","t":5,"type":"confirm"})"},
    };
    for (const Case& c : cases) {
        const json::Value line = must(api_confirm(*studio, c.req));
        EXPECT_EQ(text_of(line), c.line);
        // Each confirmation is also published as one event holding the same line.
        EXPECT_THAT(events(), ElementsAre(c.line));
    }
    // Every confirmation went into the file as well.
    EXPECT_EQ(read_back(path), lines());
}

class Series : public SessionRoutes {
protected:
    // A capture of `packets` lines opened as the source.
    void open(const std::string& header_device, const std::vector<std::string>& packets) {
        // The header's device member is spliced in as raw JSON. Every call rewrites
        // s.capture.jsonl and opens it again, so a test can open several captures in turn.
        std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":)" +
                           header_device + "}\n";
        for (const auto& p : packets) text += p + "\n";
        captures.write("s.capture.jsonl", text);
        ASSERT_TRUE(api_session(*studio, {.capture = (captures.root() / "s.capture.jsonl").string()}));
    }
};

TEST_F(Series, ExpressionsOverStreams) {
    // With no source at all, the refusal asks for one before the expression is looked at.
    EXPECT_EQ(error_of(api_series(*studio, {std::nullopt, "u8[0]"})), "Choose a device or open a capture first.");
    open(R"({"name":"B","company_id":"0059"})",
         {R"({"type":"packet","t":10,"kind":"adv","mfr":"5900"})",
          R"({"type":"packet","t":20,"kind":"adv","mfr":"59000a02"})",
          R"({"type":"packet","t":30,"kind":"adv","mfr":"59001400"})",
          R"({"type":"packet","t":40,"kind":"notify","chr":"2ad2","data":"0100"})",
          R"({"type":"packet","t":50,"kind":"notify","chr":"2ad2","data":"02"})",
          R"({"type":"packet","t":60,"kind":"read","chr":"2ad2","data":"03"})"});
    struct Case {
        std::optional<std::string> stream;
        std::string expr;
        std::string answer;
        std::optional<std::string> only_when = std::nullopt;
    };
    // With no stream named, adv is used. The advert 5900 holds only the company id, so it counts
    // among the packets but gives no point. In u8[0] / u8[1], the 1400 packet divides by zero and
    // gives no point. The read packet is not counted on 2ad2. An unknown or empty stream answers
    // with no packets, and the empty name is echoed back, not replaced by adv.
    const Case cases[] = {
        {std::nullopt, "u8[0]", R"({"count":2,"max":20.0,"min":10.0,"packets":3,"points":[[20,10.0],[30,20.0]],"stream":"adv"})"},
        {"adv", "u8[0] / u8[1]", R"({"count":1,"max":5.0,"min":5.0,"packets":3,"points":[[20,5.0]],"stream":"adv"})"},
        {"2ad2", "u8[0] * 10", R"({"count":2,"max":20.0,"min":10.0,"packets":2,"points":[[40,10.0],[50,20.0]],"stream":"2ad2"})"},
        {"2ad2", "u8[1] + 1", R"({"count":1,"max":1.0,"min":1.0,"packets":2,"points":[[40,1.0]],"stream":"2ad2"})"},
        {"2ad2", "rate", R"({"count":0,"max":null,"min":null,"packets":2,"points":[],"stream":"2ad2"})"},
        {"adv", "u8[0] * wheel", R"({"count":0,"max":null,"min":null,"packets":3,"points":[],"stream":"adv"})"},
        {"ffff", "u8[0]", R"({"count":0,"max":null,"min":null,"packets":0,"points":[],"stream":"ffff"})"},
        {"", "u8[0]", R"({"count":0,"max":null,"min":null,"packets":0,"points":[],"stream":""})"},
        // a field's condition: only the packets it holds on are charted, every packet counted
        {"2ad2", "u8[0] * 10", R"({"count":1,"max":20.0,"min":20.0,"packets":2,"points":[[50,20.0]],"stream":"2ad2"})",
         "u8[0] == 2"},
        {"2ad2", "u8[0]", R"({"count":1,"max":1.0,"min":1.0,"packets":2,"points":[[40,1.0]],"stream":"2ad2"})",
         "u8[1] == 0"},
    };
    for (const Case& c : cases) {
        const auto result = api_series(*studio, {c.stream, c.expr, c.only_when});
        ASSERT_TRUE(result) << c.expr << ": " << result.error();
        EXPECT_EQ(text_of(*result), c.answer) << c.expr;
    }
    // An expression that does not compile is refused with a message that starts with the quoted
    // expression; a condition that does not compile is refused the same way.
    const auto bad = api_series(*studio, {std::nullopt, "flags"});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("'flags'")) << bad.error();
    const auto bad_condition = api_series(*studio, {std::nullopt, "u8[0]", "flags"});
    ASSERT_FALSE(bad_condition);
    EXPECT_TRUE(bad_condition.error().starts_with("'flags'")) << bad_condition.error();
}

TEST_F(Series, NotificationsAloneAndNothingRecorded) {
    open(R"({"name":"B"})", {});
    // A capture with no packets: with no stream named, the refusal comes before the broken
    // expression is parsed.
    EXPECT_EQ(error_of(api_series(*studio, {std::nullopt, "not an expression ("})), "Nothing has been recorded yet.");
    // Naming a stream on the same empty capture answers instead of refusing.
    EXPECT_TRUE(api_series(*studio, {"adv", "u8[0]"}));
    open(R"({"name":"B"})", {R"({"type":"packet","t":1,"kind":"notify","chr":"2a37","data":"0001"})",
                             R"({"type":"packet","t":2,"kind":"notify","chr":"2ad2","data":"07"})",
                             R"({"type":"packet","t":3,"kind":"notify","chr":"2ad2","data":"08"})"});
    // With only notifications, 2ad2 is picked here although 2a37 came first; 2ad2 has two packets
    // against one.
    EXPECT_EQ(text_of(must(api_series(*studio, {std::nullopt, "u8[0]"}))),
              R"({"count":2,"max":8.0,"min":7.0,"packets":2,"points":[[2,7.0],[3,8.0]],"stream":"2ad2"})");
}

TEST_F(Series, LongSeriesAreThinnedButCountedWhole) {
    struct Case {
        std::size_t packets;
        std::size_t drawn;
        std::uint64_t last_t;
    };
    // Up to 2000 packets, every point is drawn. These counts match keeping every k-th point from
    // the first, with k = ceil(packets / 2000): 2001 packets give k = 2, points 0, 2 … 2000, 1001
    // of them; 4001 give k = 3, points 0, 3 … 3999, 1334 of them. count stays the whole number of
    // packets.
    const Case cases[] = {{2000, 2000, 1999}, {2001, 1001, 2000}, {4001, 1334, 3999}};
    for (const Case& c : cases) {
        std::vector<std::string> packets;
        for (std::size_t i = 0; i < c.packets; ++i)
            packets.push_back(R"({"type":"packet","t":)" + std::to_string(i) + R"(,"kind":"notify","chr":"2ad2","data":"01"})");
        // Each case rewrites and reopens the capture.
        open(R"({"name":"B"})", packets);
        const json::Value answer = must(api_series(*studio, {std::nullopt, "u8[0]"}));
        const auto& points = answer.as_object().find("points")->as_array();
        EXPECT_EQ(points.size(), c.drawn) << c.packets;
        EXPECT_EQ(text_of(*answer.as_object().find("count")), std::to_string(c.packets));
        EXPECT_EQ(text_of(points.back().as_array().front()), std::to_string(c.last_t));
    }
}

}  // namespace
}  // namespace movra::studio
