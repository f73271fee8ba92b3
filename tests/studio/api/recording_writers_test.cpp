// One writer per recording, across programs: each change of an earlier recording holds the file
// from the read of its end to its last byte, and a recording running holds its file throughout.
// A second program (here a second studio, whose opens are its own) waits or is refused in plain
// words; every change answered is a line in the file.

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "capture/withdrawals.hpp"
#include "os/file.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/state/own_recording.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two notes, one for each program to withdraw and restore.
std::string two_notes() {
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"K", std::nullopt, {}}));
    capture::line_to_json_vec(text, capture::Note{5, "power=111", {}});
    capture::line_to_json_vec(text, capture::Note{6, "power=222", {}});
    return text;
}

// Half of a line, as a crash leaves it.
constexpr std::string_view CUT_PIECE = R"({"type":"packet","t":9,"ki)";

class RecordingWriters : public StudioTest {
protected:
    void SetUp() override {
        make();
        other = Studio::create({dir.root(), captures.root(), Clocks::system(), channel.first});
    }

    static std::expected<json::Value, std::string> mark(Studio& studio, const WritePlaces& places, std::uint64_t t,
                                                        const std::string& text, bool withdraw) {
        return studio.act([&](Session& session, Outbox& out) {
            return session.set_note_withdrawn(t, text, withdraw, places, out.events);
        });
    }

    // The withdrawals and restorals of the note `text` in the file, in order: true for one that withdraws.
    static std::vector<bool> marks_of(const std::vector<capture::Line>& lines, const std::string& text) {
        std::vector<bool> out;
        for (const capture::Line& line : lines) {
            const auto* note = std::get_if<capture::Note>(&line);
            if (!note || !capture::is_note_mark(*note)) continue;
            if (note->text == "WITHDRAWN: " + text) out.push_back(true);
            if (note->text == "RESTORED: " + text) out.push_back(false);
        }
        return out;
    }

    std::shared_ptr<Studio> other;
};

// The other program comes while this one holds the file, its end read and its cut piece not yet
// set aside: it is refused, and this one's setting aside never cuts the other's line away.
TEST_F(RecordingWriters, AProgramComingMidChangeIsRefusedAndNoAnsweredLineIsLost) {
    const fs::path path = captures.write("r.capture.jsonl", two_notes() + std::string(CUT_PIECE));
    ASSERT_TRUE(studio->open_capture(path));
    ASSERT_TRUE(other->open_capture(path));
    WritePlaces theirs = other->write_places();
    theirs.lock_wait = 0ms;
    std::optional<std::expected<json::Value, std::string>> meanwhile;
    WritePlaces mine = studio->write_places();
    mine.ended = [&] { meanwhile = mark(*other, theirs, 6, "power=222", true); };

    ASSERT_TRUE(mark(*studio, mine, 5, "power=111", true));
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(*meanwhile, std::unexpected(std::string(RECORDING_BUSY)));
    ASSERT_TRUE(mark(*other, theirs, 6, "power=222", true));

    auto lines = capture::read_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(marks_of(*lines, "power=111"), std::vector<bool>{true});
    EXPECT_EQ(marks_of(*lines, "power=222"), std::vector<bool>{true});
    EXPECT_EQ(os::read_file(captures / "r.cut.txt"), std::string(CUT_PIECE));
    EXPECT_FALSE(fs::exists(captures / "r.cut-2.txt"));
}

// Two programs withdraw and restore a note each at the same moment, round after round, each round
// after a crash left a fresh cut piece: every change answered is a line in the file, in the order
// answered, every refusal is said, and every piece is set aside once.
TEST_F(RecordingWriters, TwoProgramsChangingOneRecordingAtOnceLoseNothing) {
    constexpr int ROUNDS = 40;
    const fs::path path = captures.write("r.capture.jsonl", two_notes());
    ASSERT_TRUE(studio->open_capture(path));
    ASSERT_TRUE(other->open_capture(path));
    struct Writer {
        Studio& studio;
        std::string note;
        std::uint64_t t;
        std::vector<bool> answered;  // true for a withdrawal
        std::vector<std::string> refused;
    };
    Writer writers[2] = {{*studio, "power=111", 5, {}, {}}, {*other, "power=222", 6, {}, {}}};
    std::barrier rounds(3);
    std::vector<std::thread> threads;
    for (Writer& writer : writers) {
        threads.emplace_back([&] {
            const WritePlaces places = writer.studio.write_places();
            for (int round = 0; round < ROUNDS; ++round) {
                rounds.arrive_and_wait();
                const bool withdraw = writer.answered.size() % 2 == 0;
                auto answer = mark(writer.studio, places, writer.t, writer.note, withdraw);
                if (answer)
                    writer.answered.push_back(withdraw);
                else
                    writer.refused.push_back(answer.error());
                rounds.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < ROUNDS; ++round) {
        auto file = os::read_file(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(movra::test::write_file(path, *file + std::string(CUT_PIECE)));
        rounds.arrive_and_wait();
        rounds.arrive_and_wait();
    }
    for (std::thread& thread : threads) thread.join();

    auto lines = capture::read_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.note);
        EXPECT_EQ(marks_of(*lines, writer.note), writer.answered);
        for (const std::string& refusal : writer.refused)
            EXPECT_TRUE(refusal == RECORDING_BUSY || refusal == RECORDING_CHANGED) << refusal;
        EXPECT_EQ(writer.answered.size() + writer.refused.size(), std::size_t{ROUNDS});
    }
    for (int piece = 1; piece <= ROUNDS; ++piece) {
        const fs::path aside = captures / (piece == 1 ? std::string("r.cut.txt") : fmt::format("r.cut-{}.txt", piece));
        EXPECT_EQ(os::read_file(aside), std::string(CUT_PIECE)) << aside;
    }
    EXPECT_FALSE(fs::exists(captures / fmt::format("r.cut-{}.txt", ROUNDS + 1)));
}

// A recording running in one program holds its file: another program that opened the file is
// refused while it records, and writes once it has stopped.
TEST_F(RecordingWriters, ARecordingRunningHoldsItsFileAgainstAnotherProgram) {
    choose("AA:BB", false);
    auto started = api_record_start(*studio, RecordReq{});
    ASSERT_TRUE(started) << started.error();
    const fs::path path = fs::path(started->as_object().find("file")->as_string());
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=150"}));
    ASSERT_TRUE(other->open_capture(path));
    WritePlaces theirs = other->write_places();
    theirs.lock_wait = 0ms;
    const std::string before = os::read_file(path).value_or("");
    EXPECT_EQ(mark(*other, theirs, 1000, "power=150", true), std::unexpected(std::string(RECORDING_BUSY)));
    EXPECT_EQ(os::read_file(path), before);

    ASSERT_TRUE(studio->stop_recording());
    ASSERT_TRUE(mark(*other, theirs, 1000, "power=150", true));
    auto lines = capture::read_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(marks_of(*lines, "power=150"), std::vector<bool>{true});
}

}  // namespace
}  // namespace movra::studio::test
