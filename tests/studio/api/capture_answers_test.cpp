// The capture's large answers as one shared text: clients that ask while an answer of the same
// lines is held get that very text, the same bytes as an answer made alone; a change of the lines
// makes a new one, and nothing is kept once no answer holds it. Each answer asks the server's
// budget for room for the version of the lines it keeps alive, before it makes anything.

#include "studio/api/source_capture.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "json/write.hpp"
#include "studio/api/routes_session.hpp"
#include "support/capture_packets.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

class CaptureAnswersTest : public StudioTest {
protected:
    void SetUp() override { make(); }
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

TEST_F(CaptureAnswersTest, AnAnswerAsksRoomForTheVersionItKeepsAndWithoutRoomIsBusyUnmade) {
    // A device as the source, its header and `notes` notes its lines.
    auto open = [this](const std::string& device_id, int notes) {
        choose(device_id, false);
        studio->act([notes](Session& session, Outbox&) {
            for (int i = 0; i < notes; ++i) {
                session.source->lines.push_back(capture::Note{
                    .t = static_cast<std::uint64_t>(i), .text = "a note long enough to be kept apart", .values = {}});
            }
        });
    };
    struct Form {
        const char* name;
        http::Reply (CaptureAnswers::*shared)(Studio&, http::AnswerRoom*);
    };
    for (const Form form : {Form{"file", &CaptureAnswers::file}, Form{"capture", &CaptureAnswers::capture}}) {
        open("AA:BB", 50);
        CaptureAnswers answers;
        // No room: busy, and no text made that a later answer could take.
        Room none;
        none.room = false;
        http::Reply refused = (answers.*form.shared)(*studio, &none);
        EXPECT_EQ(refused.status, 503u) << form.name;
        EXPECT_EQ(refused.text(), R"({"error":"The service is busy; try again."})") << form.name;
        ASSERT_EQ(none.asked.size(), 1u) << form.name;

        // With room: the version asked for is the lines' memory, more than their count of lines
        // alone and more than the text; two answers of one version ask for the same thing.
        Room room;
        http::Reply first = (answers.*form.shared)(*studio, &room);
        http::Reply second = (answers.*form.shared)(*studio, &room);
        ASSERT_EQ(room.asked.size(), 2u) << form.name;
        EXPECT_EQ(first.status, 200u) << form.name;
        const void* version = room.asked[0].thing.get();
        const std::size_t bytes = room.asked[0].bytes;
        EXPECT_EQ(version, none.asked[0].thing.get()) << form.name;
        EXPECT_EQ(version, room.asked[1].thing.get()) << form.name;
        EXPECT_EQ(bytes, room.asked[1].bytes) << form.name;
        EXPECT_GT(bytes, 51 * sizeof(capture::Line)) << form.name;
        EXPECT_GT(bytes, first.after[0]->size()) << form.name;

        // The source changed, the answers held keep the old version alive: a new answer asks for
        // the new one, apart.
        const std::weak_ptr<const void> old_version = room.asked[0].thing;
        room.asked.clear();
        open("CC:DD", 1);
        http::Reply third = (answers.*form.shared)(*studio, &room);
        ASSERT_EQ(room.asked.size(), 1u) << form.name;
        EXPECT_NE(room.asked[0].thing.get(), version) << form.name;
        EXPECT_LT(room.asked[0].bytes, bytes) << form.name;
        none.asked.clear();
        room.asked.clear();
        first = second = http::Reply{};
        EXPECT_TRUE(old_version.expired()) << form.name;
    }
}

// The byte view keeps only the newest packets: the answer makes nothing of the older ones, so what
// it builds is bounded by what it answers, whatever the capture's length. Where the packets it
// makes begin, as the byte view counts packets (not a read or write, not an advert without bytes).
TEST(NewestPackets, BeginWhereTheNewestOnesDo) {
    capture::Packet io = movra::test::notify(5, "2ad9", "00");
    io.kind = capture::PacketKind::Write;
    capture::Packet bare;
    bare.t = 6;
    const std::vector<capture::Line> lines = {
        capture::make_header({"Bike", "0059", {}}),                     // 0
        movra::test::adv(1, "590001"),                                  // 1
        capture::Note{.t = 2, .text = "power=1", .values = {}},         // 2
        movra::test::notify(3, "2ad2", "07"),                           // 3
        io,                                                             // 4
        bare,                                                           // 5
        movra::test::adv(7, "590002"),                                  // 6
    };
    struct Case {
        std::size_t most;
        std::size_t from;
    };
    for (const Case c : {Case{0, 7}, Case{1, 6}, Case{2, 3}, Case{3, 1}, Case{4, 0}, Case{100, 0}})
        EXPECT_EQ(newest_packets_from(lines, c.most), c.from) << c.most;
}

TEST_F(CaptureAnswersTest, TheAnswerHoldsTheNewestPacketsAndEveryNote) {
    choose("AA:BB", false, "0059");
    constexpr std::size_t MORE = 5;
    studio->act([](Session& session, Outbox&) {
        for (std::size_t i = 0; i < CAPTURE_PACKETS_KEPT + MORE; ++i) {
            session.source->lines.push_back(movra::test::adv(i, "5900" + fmt::format("{:04x}", i & 0xffff)));
            if (i % 5000 == 0) session.source->lines.push_back(capture::Note{.t = i, .text = "a note", .values = {}});
        }
    });
    const auto answer = api_capture(*studio);
    ASSERT_TRUE(answer) << answer.error();
    const json::Array& packets = answer->as_object().find("packets")->as_array();
    ASSERT_EQ(packets.size(), CAPTURE_PACKETS_KEPT);
    EXPECT_EQ(json::to_text(packets.front()), R"([5,"adv","0005"])");
    EXPECT_EQ(packets.back().as_array()[0].as_uint(), CAPTURE_PACKETS_KEPT + MORE - 1);
    EXPECT_EQ(answer->as_object().find("notes")->as_array().size(), (CAPTURE_PACKETS_KEPT + MORE + 4999) / 5000);
}

TEST_F(CaptureAnswersTest, WithoutASourceTheAnswerIsTheMessage) {
    CaptureAnswers answers;
    EXPECT_EQ(answers.file(*studio).text(), R"({"error":"Choose a device or open a capture first."})");
    EXPECT_EQ(answers.capture(*studio).status, 400u);
}

}  // namespace
}  // namespace movra::studio::test
