// The studio's shared state without HTTP: the event channel's drop and lag rules, the session
// clock, stopping, opening captures, logging writes, recording lines and the summary.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::studio {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Adds the bike table to the registry folder before make() builds the studio, so the studio starts
// with it.
class StudioState : public test::StudioTest {
protected:
    StudioState() {
        dir.table("bike", test::bike_table());
        make();
    }

    // A capture file of a header (with `name`) and the given line texts.
    std::filesystem::path capture_file(const std::string& file, const std::string& header_device,
                                       const std::vector<std::string>& more = {}) {
        // header_device is JSON text put in as the device member unchanged, such as "{}" or an
        // object with name and company_id.
        std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":)" +
                           header_device + "}\n";
        for (const auto& line : more) text += line + "\n";
        return captures.write(file, text);
    }
};

// With the receiver dropped there is no subscriber, so the emitted radio text is discarded and the
// new subscriber sees nothing.
TEST_F(StudioState, TextsPublishedWithoutReceiverAreDroppedAndASlowReceiverSkipsTheOverwritten) {
    receiver.reset();
    EXPECT_EQ(studio->events().receiver_count(), 0u);
    studio->emit(json::object({{"type", "radio"}, {"status", "scanning"}}));
    receiver = studio->events().subscribe();
    EXPECT_EQ(studio->events().receiver_count(), 1u);
    EXPECT_THAT(events(), IsEmpty());

    // 1025 texts for a channel that holds 1024: the oldest, n=0, is overwritten, so the slow
    // receiver gets n=1 to n=1024.
    for (int i = 0; i < 1025; ++i) studio->emit(json::object({{"type", "tx"}, {"n", i}}));
    const auto got = events();
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_EQ(got.front(), R"({"n":1,"type":"tx"})");
    EXPECT_EQ(got.back(), R"({"n":1024,"type":"tx"})");

    // A second subscriber raises the count, and dropping it lowers the count again.
    auto second = studio->events().subscribe();
    EXPECT_EQ(studio->events().receiver_count(), 2u);
    second.reset();
    EXPECT_EQ(studio->events().receiver_count(), 1u);
}

TEST_F(StudioState, StoppingWithoutASourceIsRefusedAndPublishesNothing) {
    // With no source open the stop is refused with this message and publishes no event.
    EXPECT_EQ(studio->stop_recording(), std::unexpected(std::string("Nothing is being recorded.")));
    EXPECT_THAT(events(), IsEmpty());
}

// choose opens the device without connecting; stopping then gives a summary with recording false
// and an event, and elapsed stays 0.
TEST_F(StudioState, StoppingFreezesTheSessionTimeOneMillisecondPastNow) {
    choose("AA:00:00:00:00:01", false, "0059");
    // Open but not recording: the summary, the event, and the time stays.
    auto summary = studio->stop_recording();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->as_object().find("recording")->as_bool(), false);
    EXPECT_THAT(events(), ElementsAre(R"({"on":false,"type":"recording"})"));
    EXPECT_EQ(read([](Session& s) { return s.elapsed_ms(); }), 0u);

    start_recording();
    advance(4000);
    EXPECT_EQ(read([](Session& s) { return s.elapsed_ms(); }), 4000u);
    ASSERT_TRUE(studio->stop_recording());
    advance(2500);
    // Recording ran 4000 ms and the stop froze the time one millisecond past then, so 4001; the
    // further 2500 ms changes nothing.
    EXPECT_EQ(read([](Session& s) { return s.elapsed_ms(); }), 4001u);
    EXPECT_FALSE(studio->keeps_connection());
    // A second stop moves nothing.
    ASSERT_TRUE(studio->stop_recording());
    EXPECT_EQ(read([](Session& s) { return s.elapsed_ms(); }), 4001u);
}

// The named header keeps " Trainer " with its spaces; the packet at t=5 and the note at t=7 give
// duration_ms 7, notes 1 and one adv stream holding 1 packet.
TEST_F(StudioState, OpeningACapture) {
    const auto named = capture_file("named.capture.jsonl", R"({"name":" Trainer ","company_id":"0059"})",
                                    {R"({"type":"packet","t":5,"kind":"adv","mfr":"5900aa"})",
                                     R"({"type":"note","t":7,"text":"power=150","values":{"power":150}})"});
    const auto unnamed = capture_file("unnamed.capture.jsonl", "{}");
    const auto broken = captures.write("broken.capture.jsonl", "{\"type\":\"note\"}\n");

    auto summary = studio->open_capture(named);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(json::to_text(*summary),
              R"({"company_id":"0059","confirms":0,"connect":false,"cut_line_left_out":false,"cut_line_set_aside":null,"design":null,"device_id":null,)"
              R"("draft_edited":false,"draft_version":null,"duration_ms":7,"file":")" + os::display_path(named) +
                  R"(","from_file":true,"live":{"source":null,"values":{}},"name":" Trainer ","notes":1,)"
                  R"("recording":false,"started_ms":null,)"
                  R"("streams":[{"key":"adv","packets":1}],"write_error":null})");
    EXPECT_THAT(events(), ElementsAre(R"({"type":"session"})"));

    // A file the reader refuses leaves the source as it was.
    auto refused = studio->open_capture(broken);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::HasSubstr("line 1"));
    // The refused file left the earlier source, still named " Trainer ", open.
    EXPECT_EQ(read([](Session& s) { return s.source->name; }), " Trainer ");
    EXPECT_THAT(events(), IsEmpty());

    // A header of "{}" has no name, so the summary shows "device", with no company and duration 0.
    summary = studio->open_capture(unnamed);
    ASSERT_TRUE(summary);
    // The header alone: no time, no notes, no streams.
    EXPECT_EQ(json::to_text(*summary),
              R"({"company_id":null,"confirms":0,"connect":false,"cut_line_left_out":false,"cut_line_set_aside":null,"design":null,"device_id":null,)"
              R"("draft_edited":false,"draft_version":null,"duration_ms":0,"file":")" + os::display_path(unnamed) +
                  R"(","from_file":true,"live":{"source":null,"values":{}},"name":"device","notes":0,)"
                  R"("recording":false,"started_ms":null,)"
                  R"("streams":[],"write_error":null})");

    // Not while recording.
    choose("AA:00:00:00:00:01", false);
    start_recording();
    // Drains the events of choose and start_recording, so the check below sees only what
    // open_capture published.
    events();
    EXPECT_EQ(studio->open_capture(named), std::unexpected(std::string("Stop the recording first.")));
    // The live source stays, not the file.
    EXPECT_EQ(read([](Session& s) { return s.source->from_file; }), false);
    EXPECT_THAT(events(), IsEmpty());
}

// Only a recording of the captures folder is opened without a last line its recorder was cut in,
// and its summary says so; the same file anywhere else is refused with the reader's message.
TEST_F(StudioState, OnlyARecordingOfTheCapturesFolderOpensWithoutItsCutLine) {
    // The last line is cut in the middle of a string with no newline after it, as a recorder
    // killed while writing leaves it.
    const std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":{}})"
                             "\n" R"({"type":"packet","t":5,"kind":"adv","mfr":"5900aa"})" "\n" R"({"type":"note","t":7,"te)";
    const auto recorded = captures.write("cut.capture.jsonl", text);
    const auto elsewhere = dir.write("cut.capture.jsonl", text);

    auto summary = studio->open_capture(recorded);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(*summary->as_object().find("cut_line_left_out"), json::Value(true));
    // The cut note is left out, so the duration comes from the packet alone, 5.
    EXPECT_EQ(*summary->as_object().find("duration_ms"), json::Value(5));
    events();

    EXPECT_EQ(studio->open_capture(elsewhere),
              std::unexpected(os::display_path(elsewhere) + ": line 3: EOF while parsing a string at line 1 column 24"));
    EXPECT_EQ(read([](Session& s) { return s.source->file; }), recorded);
}

TEST_F(StudioState, WritesAreLoggedWhileASourceIsOpen) {
    const std::vector<std::uint8_t> bytes{0x01, 0xff};
    // No source is open, so the write publishes nothing.
    studio->log_tx("AA:00:00:00:00:01", "2ad3", bytes, std::nullopt);
    EXPECT_THAT(events(), IsEmpty());

    choose("AA:00:00:00:00:01", true);
    studio->log_tx("AA:00:00:00:00:01", "2ad3", bytes, std::nullopt);
    studio->log_tx("AA:00:00:00:00:01", "2ad3", bytes, std::string("could not write: \xff"));
    // The invalid byte 0xff in the error text becomes U+FFFD (bytes EF BF BD) in the event.
    EXPECT_THAT(events(), ElementsAre(R"({"chr":"2ad3","error":null,"hex":"01ff","t":0,"type":"tx"})",
                                      "{\"chr\":\"2ad3\",\"error\":\"could not write: \xef\xbf\xbd\",\"hex\":\"01ff\",\"t\":0,\"type\":\"tx\"}"));
    // Only the write that went out is a line, recording or not.
    const auto kept = lines();
    // The header and the one write without an error; the failed write is only an event.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(json::to_text(capture::line_to_value(kept[1])), R"({"chr":"2ad3","data":"01ff","kind":"write","t":0,"type":"packet"})");
}

TEST_F(StudioState, AWriteToAnotherDeviceLandsInNoOtherSource) {
    // A write in flight when the source changed comes back with the device it went to.
    choose("AA:00:00:00:00:01", true);
    const std::size_t kept = lines().size();
    events();
    // A write to device 02 while device 01 is the source adds no line and publishes nothing.
    studio->log_tx("AA:00:00:00:00:02", "2ad3", std::vector<std::uint8_t>{1}, std::nullopt);
    EXPECT_EQ(lines().size(), kept);
    EXPECT_THAT(events(), IsEmpty());
    studio->log_tx("AA:00:00:00:00:01", "2ad3", std::vector<std::uint8_t>{1}, std::nullopt);
    EXPECT_EQ(lines().size(), kept + 1);
}

TEST_F(StudioState, ALineTheFileCannotTakeIsAnsweredAndNotKept) {
    choose("AA:00:00:00:00:01", true);
    // A recording file on /dev/full, so every write to it fails as on a full disk.
    auto full = movra::test::recording_file_at<RecordingFile>("/dev/full");
    ASSERT_TRUE(full);
    auto result = studio->act([&](Session& session, Outbox& out) {
        session.source->recording_file = std::move(*full);
        return session.record_line(capture::Note{3, "power=150", {{"power", 150}}}, out.events);
    });
    EXPECT_EQ(result, std::unexpected(std::string("Recording paused: the disk is full")));
    // Only the header remains: the note that failed is not kept.
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(StudioState, ANewRecordingFileTakesTheNextFreeNameAndNeverReplacesOne) {
    const auto first = captures.write("dev-1.capture.jsonl", "kept\n");
    // A link takes up the name dev-1-2, so that name counts as taken and the file it points to is
    // left alone.
    std::filesystem::create_symlink(first, captures.root() / "dev-1-2.capture.jsonl");
    auto folder = os::Folder::open(captures.root(), true);
    ASSERT_TRUE(folder);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        auto file = RecordingFile::create_unique(*folder, captures.root(), "dev-1", ".capture.jsonl");
        ASSERT_TRUE(file);
        names.push_back(file->path().filename().string());
    }
    // dev-1 and dev-1-2 are taken, so the two new files get -3 and then -4.
    EXPECT_THAT(names, ElementsAre("dev-1-3.capture.jsonl", "dev-1-4.capture.jsonl"));
    EXPECT_EQ(os::read_file(first), "kept\n");
    // A folder removed after it was opened takes no new file.
    std::filesystem::create_directory(captures.root() / "gone");
    auto gone = os::Folder::open(captures.root() / "gone", true);
    ASSERT_TRUE(gone);
    std::filesystem::remove(captures.root() / "gone");
    auto refused = RecordingFile::create_unique(*gone, captures.root() / "gone", "dev-1", ".capture.jsonl");
    ASSERT_FALSE(refused);
    // The folder was removed after being opened, so creating in it fails with ENOENT.
    EXPECT_EQ(refused.error().code, ENOENT);
}

TEST_F(StudioState, ARewriteThatCannotBeMadeLeavesTheFileAsItWas) {
    const auto path = captures.root() / "rec.capture.jsonl";
    auto file = movra::test::recording_file_at<RecordingFile>(path);
    ASSERT_TRUE(file);
    const capture::Line header = capture::make_header({});
    const capture::Line note = capture::Note{3, "x", {}};
    ASSERT_TRUE(file->write(header));
    ASSERT_TRUE(file->write(note));
    // More lines than a file may now hold: the rewrite fails part way (EFBIG), as on a full disk.
    std::vector<capture::Line> all{header, note, note};
    const capture::Line long_note = capture::Note{4, std::string(1000, 'y'), {}};
    for (int i = 0; i < 8; ++i) all.push_back(long_note);
    {
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of
        // the signal ending the test process.
        const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto refused = RecordingFile::replace(path, all);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, ignored);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, EFBIG);
    }
    std::string expected;
    capture::line_to_json_vec(expected, header);
    capture::line_to_json_vec(expected, note);
    // After the failed rewrite the file still holds the header and the one note written before it.
    EXPECT_EQ(os::read_file(path), expected);
    // The old file still takes lines.
    ASSERT_TRUE(file->write(note));
    all.resize(3);
    auto replaced = RecordingFile::replace(path, all);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->path(), path);
    ASSERT_TRUE(replaced->write(note));
    capture::line_to_json_vec(expected, note);
    capture::line_to_json_vec(expected, note);
    // The rewrite's header and two notes, then the note written through the new handle: header
    // plus three notes.
    EXPECT_EQ(os::read_file(path), expected);
    // No temporary file may remain in the folder after either rewrite.
    for (const auto& entry : std::filesystem::directory_iterator(captures.root()))
        EXPECT_FALSE(os::is_temporary_name(entry.path().filename().native())) << entry.path();
}

TEST_F(StudioState, ARewriteNeverWritesThroughAPlantedLink) {
    const auto path = captures.root() / "rec.capture.jsonl";
    const auto outside = captures.write("outside.txt", "mine\n");
    // The link takes a temporary name in the folder and points to outside.txt.
    std::filesystem::create_symlink(outside, captures.root() / ".rec.capture.jsonl.tmp-1");
    auto file = movra::test::recording_file_at<RecordingFile>(path);
    ASSERT_TRUE(file);
    const std::vector<capture::Line> all{capture::make_header({})};
    auto replaced = RecordingFile::replace(path, all);
    ASSERT_TRUE(replaced);
    // Nothing was written through the link, and the path holds only the new header.
    EXPECT_EQ(os::read_file(outside), "mine\n");
    std::string expected;
    capture::line_to_json_vec(expected, all[0]);
    EXPECT_EQ(os::read_file(path), expected);
}

TEST_F(StudioState, EventsArePublishedAfterTheLockIsReleased) {
    // A receiver woken by a publish asks the studio something at once, from another thread: that
    // answer comes only when the publisher no longer holds the studio lock.
    // Whether each answer came while the publisher waited for it (a generous deadline: under the
    // lock it would never come until the publisher gave up).
    std::vector<bool> answered_meanwhile;
    // On each notify, asks keeps_connection from another thread and waits up to 60 s; true means
    // the answer came, so the studio lock was no longer held.
    receiver->set_notify([&] {
        auto answer = std::async(std::launch::async, [&] { return studio->keeps_connection(); });
        answered_meanwhile.push_back(answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    });
    studio->set_radio_status("scanning");
    choose("AA:00:00:00:00:01", true);
    studio->log_tx("AA:00:00:00:00:01", "2ad3", std::vector<std::uint8_t>{1}, std::nullopt);
    // Removes the notify before answered_meanwhile is read, so no later publish changes it.
    receiver->set_notify(nullptr);
    EXPECT_EQ(answered_meanwhile, std::vector<bool>({true, true}));
}

TEST_F(StudioState, RadioStatus) {
    studio->set_radio_status("scanning");
    // 0xc3 without the byte that should follow it is invalid UTF-8, so it becomes U+FFFD both in
    // the event and in the stored radio status.
    studio->set_radio_status("error: \xc3");
    EXPECT_THAT(events(), ElementsAre(R"({"status":"scanning","type":"radio"})", "{\"status\":\"error: \xef\xbf\xbd\",\"type\":\"radio\"}"));
    EXPECT_EQ(read([](Session& s) { return s.radio; }), "error: \xef\xbf\xbd");
}

TEST_F(StudioState, WallClockTextsComeFromTheGivenClock) {
    // now_text is an ISO 8601 UTC time and now_stamp the same time as digits without separators,
    // both read from the fixture's given clock.
    EXPECT_EQ(studio->now_text(), "2025-12-12T00:00:00Z");
    EXPECT_EQ(studio->now_stamp(), "20251212-000000");
}

}  // namespace
}  // namespace movra::studio
