// The capture's large answers as one shared text: clients that ask while an answer of the same
// lines is held get that very text, the same bytes as an answer made alone; a change of the lines
// makes a new one, and nothing is kept once no answer holds it. Each answer asks the server's
// budget for room for what it keeps alive. The capture's lists hold the newest lines alone.

#include "studio/api/source_capture.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "capture/withdrawals.hpp"
#include "json/parser.hpp"
#include "json/write.hpp"
#include "studio/api/routes_session.hpp"
#include "support/alloc_meter.hpp"
#include "support/capture_packets.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

class CaptureAnswersTest : public StudioTest {
protected:
    void SetUp() override { make(); }

    // A device as the source, its header and `notes` notes its lines.
    void open_notes(const std::string& device_id, int notes) {
        choose(device_id, false);
        studio->act([notes](Session& session, Outbox&) {
            for (int i = 0; i < notes; ++i) {
                session.source->lines.push_back(capture::Note{
                    .t = static_cast<std::uint64_t>(i), .text = "a note long enough to be kept apart", .values = {}});
            }
        });
    }
};

TEST_F(CaptureAnswersTest, AnswersMeanwhileShareOneTextAndAChangeMakesANewOne) {
    choose("AA:BB", false);
    start_recording();
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=150"}));
    CaptureAnswers answers;
    struct Form {
        const char* name;
        http::Reply (CaptureAnswers::*shared)(Studio&, http::AnswerRoom*);
        std::string (*alone)(Studio&);
    };
    const Form forms[] = {
        {"file", &CaptureAnswers::file, [](Studio& s) { return api_capture_file(s).text(); }},
        {"capture", &CaptureAnswers::capture, [](Studio& s) { return json::to_text(*api_capture(s)); }},
    };
    for (const Form& form : forms) {
        http::Reply first = (answers.*form.shared)(*studio, nullptr);
        http::Reply second = (answers.*form.shared)(*studio, nullptr);
        ASSERT_FALSE(first.after.empty()) << form.name;
        EXPECT_EQ(first.after[0].get(), second.after[0].get()) << form.name;
        EXPECT_EQ(first.text(), form.alone(*studio)) << form.name;
        const std::string before = first.text();

        // A new line: a new text, the answers held keep theirs.
        advance(1000);
        ASSERT_TRUE(api_note(*studio, TextReq{"power=160"}));
        http::Reply third = (answers.*form.shared)(*studio, nullptr);
        EXPECT_NE(third.after[0].get(), first.after[0].get()) << form.name;
        EXPECT_EQ(third.text(), form.alone(*studio)) << form.name;
        EXPECT_NE(third.text(), before) << form.name;
        EXPECT_EQ(first.text(), before) << form.name;

        std::weak_ptr<const std::string> kept = third.after[0];
        first = second = third = http::Reply{};
        EXPECT_TRUE(kept.expired()) << form.name;
    }
    // The file answer is the download it was.
    EXPECT_EQ(answers.file(*studio).headers, api_capture_file(*studio).headers);
}

// A budget that records what it is asked to keep, and gives room while `room` says so.
struct Room final : http::AnswerRoom {
    bool room = true;
    std::vector<http::KeptAlive> asked;
    bool keep(const std::vector<http::KeptAlive>& kept) override {
        asked.insert(asked.end(), kept.begin(), kept.end());
        return room;
    }
};

// The file's text, as large as the capture, keeps the version of the lines it was made of alive
// and asks room for it before it is made.
TEST_F(CaptureAnswersTest, TheFileAsksRoomForTheVersionItKeepsAndWithoutRoomIsBusyUnmade) {
    open_notes("AA:BB", 50);
    CaptureAnswers answers;
    // No room: busy, and no text made that a later answer could take.
    Room none;
    none.room = false;
    http::Reply refused = answers.file(*studio, &none);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.text(), R"({"error":"The service is busy; try again."})");
    ASSERT_EQ(none.asked.size(), 1u);

    // With room: the version asked for is the lines' memory, more than their count of lines alone
    // and more than the text; two answers of one version ask for the same thing.
    Room room;
    http::Reply first = answers.file(*studio, &room);
    http::Reply second = answers.file(*studio, &room);
    ASSERT_EQ(room.asked.size(), 2u);
    EXPECT_EQ(first.status, 200u);
    const void* version = room.asked[0].thing.get();
    const std::size_t bytes = room.asked[0].bytes;
    EXPECT_EQ(version, none.asked[0].thing.get());
    EXPECT_EQ(version, room.asked[1].thing.get());
    EXPECT_EQ(bytes, room.asked[1].bytes);
    EXPECT_GT(bytes, 51 * sizeof(capture::Line));
    EXPECT_GT(bytes, first.after[0]->size());

    // The source changed, the answers held keep the old version alive: a new answer asks for the
    // new one, apart.
    const std::weak_ptr<const void> old_version = room.asked[0].thing;
    room.asked.clear();
    open_notes("CC:DD", 1);
    http::Reply third = answers.file(*studio, &room);
    ASSERT_EQ(room.asked.size(), 1u);
    EXPECT_NE(room.asked[0].thing.get(), version);
    EXPECT_LT(room.asked[0].bytes, bytes);
    none.asked.clear();
    room.asked.clear();
    first = second = http::Reply{};
    EXPECT_TRUE(old_version.expired());
}

// The capture's text, bounded whatever the capture's length, keeps only itself: room is asked for
// the text, and an answer in flight keeps no version of the lines alive once the source changes.
TEST_F(CaptureAnswersTest, TheCapturesTextAsksRoomForItselfAndKeepsNoVersionOfTheLinesAlive) {
    open_notes("AA:BB", 50);
    CaptureAnswers answers;
    // No room: busy, and the text made for it not kept.
    Room none;
    none.room = false;
    EXPECT_EQ(answers.capture(*studio, &none).status, 503u);
    ASSERT_EQ(none.asked.size(), 1u);
    const std::weak_ptr<const void> refused_text = none.asked[0].thing;
    none.asked.clear();
    EXPECT_TRUE(refused_text.expired());

    // With room: each answer asks for the one text they share, no more than it takes.
    Room room;
    http::Reply first = answers.capture(*studio, &room);
    http::Reply second = answers.capture(*studio, &room);
    ASSERT_EQ(room.asked.size(), 2u);
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(room.asked[0].thing.get(), first.after[0].get());
    EXPECT_EQ(room.asked[1].thing.get(), first.after[0].get());
    EXPECT_GE(room.asked[0].bytes, first.after[0]->size());
    EXPECT_LT(room.asked[0].bytes, 2 * first.after[0]->size() + 64);

    // The source changed while both answers are held: the old lines are gone, the texts stand.
    const std::string before = first.text();
    const LinesVersion old(*read([](Session& s) { return s.source->lines.share(); }));
    ASSERT_TRUE(old.alive());
    open_notes("CC:DD", 1);
    EXPECT_FALSE(old.alive());
    EXPECT_EQ(first.text(), before);
    EXPECT_EQ(second.text(), before);
    EXPECT_NE(answers.capture(*studio, &room).text(), before);
}

// Each list of the capture's answer holds the newest of its lines, in their order, and says how
// many older ones it left out; only lines of its kind count (a note that withdraws another, a read
// without its data, a packet whose bytes do not read are in no list). A kept note is marked
// withdrawn by the line that names it, however old; one restored since is not.
TEST(CaptureLists, EachListHoldsTheNewestOfItsLinesAndCountsTheRest) {
    auto io = [](std::uint64_t t, capture::PacketKind kind, std::optional<std::string> data) {
        capture::Packet packet = movra::test::notify(t, "2a29", data.value_or(""));
        packet.kind = kind;
        packet.data = std::move(data);
        return packet;
    };
    auto confirm = [](std::uint64_t t) { return capture::Confirm{.t = t, .source_id = "s", .field = "power", .shown = 1, .console = std::nullopt, .ok = true}; };
    const capture::Note early{.t = 2, .text = "power=1", .values = {}};
    const capture::Note late{.t = 9, .text = "power=2", .values = {}};
    const std::vector<capture::Line> lines = {
        capture::make_header({"Bike", "0059", {}}),
        movra::test::adv(1, "590001"),
        early,
        capture::withdrawal_of(late, 3),  // names a note that comes later
        io(4, capture::PacketKind::Read, "4d"),
        confirm(5),
        movra::test::notify(6, "2ad2", "07"),
        io(7, capture::PacketKind::Write, "00"),
        io(8, capture::PacketKind::Read, std::nullopt),
        late,
        capture::withdrawal_of(early, 10),
        capture::restoral_of(early, 11),
        confirm(12),
        movra::test::adv(13, "590002"),
        movra::test::notify(14, "2ad2", "zz"),
        capture::withdrawal_of(late, 15),
    };
    // Each list as "t" entries (a packet "t:stream:hex", a read or write "t:kind", a withdrawn note "t!").
    auto shown = [](const json::Object& answer, const char* list) {
        std::string out;
        for (const json::Value& entry : answer.find(list)->as_array()) {
            if (!out.empty()) out += ' ';
            if (entry.is_array()) {
                const json::Array& a = entry.as_array();
                out += std::to_string(a[0].as_uint()) + ':' + a[1].as_string();
                if (std::string_view(list) == "packets") out += ':' + a[2].as_string();
            } else {
                out += std::to_string(entry.as_object().find("t")->as_uint());
                if (entry.as_object().contains("withdrawn")) out += '!';
            }
        }
        return out;
    };
    struct Case {
        CaptureKept kept;
        const char* packets;
        const char* io;
        const char* notes;
        const char* confirms;
        const char* left_out;
    };
    const Case cases[] = {
        {{}, "1:adv:01 6:2ad2:07 13:adv:02", "4:read 7:write", "2 9!", "5 12",
         R"({"confirms":0,"io":0,"notes":0,"packets":0})"},
        {{.packets = 2, .io = 1, .notes = 1, .confirms = 1}, "6:2ad2:07 13:adv:02", "7:write", "9!", "12",
         R"({"confirms":1,"io":1,"notes":1,"packets":1})"},
        {{.packets = 0, .io = 0, .notes = 0, .confirms = 0}, "", "", "", "",
         R"({"confirms":2,"io":2,"notes":2,"packets":3})"},
    };
    for (const Case& c : cases) {
        const json::Object answer = capture_lists(lines, c.kept);
        const std::string at = "kept " + std::to_string(c.kept.packets);
        EXPECT_EQ(shown(answer, "packets"), c.packets) << at;
        EXPECT_EQ(shown(answer, "io"), c.io) << at;
        EXPECT_EQ(shown(answer, "notes"), c.notes) << at;
        EXPECT_EQ(shown(answer, "confirms"), c.confirms) << at;
        EXPECT_EQ(json::to_text(*answer.find("left_out")), c.left_out) << at;
        EXPECT_EQ(*answer.find("header"), capture::line_to_value(lines.front())) << at;
    }
}

// A capture far longer than any list holds, of every kind (adverts, notifications, reads, writes,
// notes, withdrawals, confirmations): the route's answer holds the newest of each, and what it
// builds does not grow with the capture: twice the lines cost the answer what once did.
TEST_F(CaptureAnswersTest, ALongCaptureIsAnsweredWithinItsBoundsWhateverItsLength) {
    // `rounds` rounds of an advert, a notification, a read and a write, every other one a note and
    // a confirmation, every hundredth note withdrawn.
    auto open = [this](std::uint64_t rounds) {
        choose("AA:BB", false, "0059");
        studio->act([rounds](Session& session, Outbox&) {
            for (std::uint64_t i = 0; i < rounds; ++i) {
                const std::uint64_t t = 10 * i;
                const std::string hex = fmt::format("{:08x}", i);
                session.source->lines.push_back(movra::test::adv(t, "5900" + hex));
                session.source->lines.push_back(movra::test::notify(t + 1, "2ad2", hex));
                capture::Packet io = movra::test::notify(t + 2, "2a29", hex);
                io.kind = capture::PacketKind::Read;
                session.source->lines.push_back(io);
                io.t = t + 3;
                io.kind = capture::PacketKind::Write;
                session.source->lines.push_back(io);
                if (i % 2 != 0) continue;
                const capture::Note note{.t = t + 4, .text = "power=" + std::to_string(i), .values = {{"power", 1.0}}};
                session.source->lines.push_back(note);
                session.source->lines.push_back(capture::Confirm{
                    .t = t + 5, .source_id = "bike", .field = "power", .shown = 1, .console = std::nullopt, .ok = true});
                if (i % 200 == 0) session.source->lines.push_back(capture::withdrawal_of(note, t + 6));
            }
        });
    };
    struct Answered {
        std::size_t text;
        movra::test::Allocations allocated;
    };
    auto answer = [this](std::uint64_t rounds) {
        const std::string at = std::to_string(rounds) + " rounds";
        CaptureAnswers answers;
        // The session's counts are kept as lines come: brought up to date first, as a recording does.
        read([](Session& session) { return session.summary_json(); });
        movra::test::AllocMeter meter;
        const http::Reply reply = answers.capture(*studio, nullptr);
        const Answered made{reply.text().size(), meter.taken()};
        auto value = json::parse(reply.text());
        if (!value) {
            ADD_FAILURE() << at << ": " << value.error().text();
            return made;
        }
        const json::Object& o = value->as_object();
        struct List {
            const char* name;
            std::size_t kept;
            std::uint64_t lines;
            std::uint64_t newest;
        };
        const std::uint64_t last = 10 * (rounds - 1);
        const List lists[] = {
            {"packets", CAPTURE_PACKETS_KEPT, 2 * rounds, last + 1},
            {"io", CAPTURE_IO_KEPT, 2 * rounds, last + 3},
            {"notes", CAPTURE_NOTES_KEPT, (rounds + 1) / 2, last - 10 + 4},
            {"confirms", CAPTURE_CONFIRMS_KEPT, (rounds + 1) / 2, last - 10 + 5},
        };
        for (const List& list : lists) {
            const json::Array& entries = o.find(list.name)->as_array();
            EXPECT_EQ(entries.size(), list.kept) << at << ' ' << list.name;
            if (entries.empty()) continue;
            const json::Value& newest = entries.back();
            EXPECT_EQ(newest.is_array() ? newest.as_array()[0].as_uint() : newest.as_object().find("t")->as_uint(),
                      list.newest)
                << at << ' ' << list.name;
            const json::Value* left_out = o.contains("left_out") ? o.find("left_out")->as_object().find(list.name) : nullptr;
            EXPECT_EQ(left_out ? left_out->as_uint() : 0, list.lines - list.kept) << at << ' ' << list.name;
        }
        // Each withdrawn note kept says so.
        std::size_t withdrawn = 0;
        for (const json::Value& note : o.find("notes")->as_array()) withdrawn += note.as_object().contains("withdrawn");
        EXPECT_EQ(withdrawn, CAPTURE_NOTES_KEPT / 100) << at;
        return made;
    };
    // Rounds enough for every list to leave lines out (an even count), then twice as many.
    const std::uint64_t rounds = std::max({CAPTURE_PACKETS_KEPT / 2, CAPTURE_IO_KEPT / 2, 2 * CAPTURE_NOTES_KEPT,
                                           2 * CAPTURE_CONFIRMS_KEPT}) + 1000;
    open(rounds);
    const Answered once = answer(rounds);
    open(2 * rounds);
    const Answered twice = answer(2 * rounds);
    EXPECT_LE(twice.text, once.text + once.text / 20);
    // Allocations by count, and by bytes with room for a text's room that doubles past a boundary.
    EXPECT_LE(twice.allocated.count, once.allocated.count + once.allocated.count / 10);
    EXPECT_LE(twice.allocated.bytes, once.allocated.bytes + once.allocated.bytes / 2);
}

TEST_F(CaptureAnswersTest, WithoutASourceTheAnswerIsTheMessage) {
    CaptureAnswers answers;
    EXPECT_EQ(answers.file(*studio).text(), R"({"error":"Choose a device or open a capture first."})");
    EXPECT_EQ(answers.capture(*studio).status, 400u);
}

}  // namespace
}  // namespace movra::studio::test
