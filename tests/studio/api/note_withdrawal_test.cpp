// Withdrawing and restoring a note of the open capture: a line appended, never a rewrite; the
// capture's notes, the summary and the solver's noted values pass over the withdrawn note.


#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "capture/withdrawals.hpp"
#include "json/write.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/source_capture.hpp"
#include "studio/workbench/solve.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "studio/state/own_recording.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;

// A header and one note to withdraw, as a capture's text.
std::string capture_with_typo() {
    capture::Note typo;
    typo.t = 5;
    typo.text = "power=999";
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"K", std::nullopt, {}}));
    capture::line_to_json_vec(text, typo);
    return text;
}

class NoteWithdrawal : public StudioTest {
protected:
    void SetUp() override { make(); }

    std::expected<json::Value, std::string> mark(std::uint64_t t, std::string text, bool withdraw) {
        return set_note_withdrawn(*studio, NoteReq{t, std::move(text)}, withdraw);
    }
    // The texts of the notes /api/capture lists, a withdrawn one with " (withdrawn)".
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        auto capture = api_capture(*studio);
        EXPECT_TRUE(capture);
        for (const json::Value& n : capture->as_object().find("notes")->as_array()) {
            std::string text = n.as_object().find("text")->as_string();
            if (n.as_object().contains("withdrawn")) text += " (withdrawn)";
            out.push_back(text);
        }
        return out;
    }
    // The last line of the file.
    static std::string last_line(const fs::path& path) {
        std::string text = os::read_file(path).value_or("");
        if (!text.empty()) text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

TEST_F(NoteWithdrawal, WhileRecordingAndAfterTheLineIsAppendedAndEveryReaderPassesOver) {
    choose("AA:BB", false);
    const fs::path file = start_recording();
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=150"}));
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=999"}));
    events();

    advance(500);
    auto withdrawn = mark(2000, "power=999", true);
    ASSERT_TRUE(withdrawn) << withdrawn.error();
    EXPECT_EQ(json::to_text(*withdrawn), R"({"t":2000,"text":"power=999","withdrawn":true})");
    EXPECT_EQ(events(), std::vector<std::string>{R"({"t":2000,"text":"power=999","type":"withdrawn","withdrawn":true})"});
    EXPECT_EQ(last_line(file), R"({"type":"note","t":2500,"text":"WITHDRAWN: power=999","withdraws":2000})");
    EXPECT_EQ(listed(), (std::vector<std::string>{"power=150", "power=999 (withdrawn)"}));
    EXPECT_EQ(read([](Session& s) { return s.summary_json().as_object().find("notes")->as_uint(); }), 1u);
    const NotedValues noted = noted_values(lines());
    ASSERT_EQ(noted.at("power").size(), 1u);
    EXPECT_EQ(noted.at("power").front().value, 150);

    // refusals: twice, a note that is not there, a restore of a note kept
    EXPECT_EQ(mark(2000, "power=999", true).error(), "That note is withdrawn already.");
    EXPECT_EQ(mark(2000, "power=99", true).error(), "There is no such note in this recording.");
    EXPECT_EQ(mark(1000, "power=150", false).error(), "That note is not withdrawn.");

    // stopped: the line is appended to the file the recording left
    ASSERT_TRUE(studio->stop_recording());
    const std::string before = os::read_file(file).value_or("");
    ASSERT_TRUE(mark(2000, "power=999", false));
    const std::string after = os::read_file(file).value_or("");
    EXPECT_TRUE(after.starts_with(before));
    EXPECT_EQ(last_line(file), R"({"type":"note","t":2500,"text":"RESTORED: power=999","restores":2000})");
    EXPECT_EQ(listed(), (std::vector<std::string>{"power=150", "power=999"}));

    // and the file reads back with the same verdict
    auto read_back = capture::read_capture(file);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(capture::without_withdrawn(*read_back).size(), read_back->size() - 2);
}

// A capture outside the captures folder (one that ships with a table, say) is never changed.
TEST_F(NoteWithdrawal, ACaptureElsewhereIsLeftAsItIs) {
    const std::string text = capture_with_typo();
    const fs::path path = dir.write("tables/bike.capture.jsonl", text);
    ASSERT_TRUE(studio->open_capture(path));
    EXPECT_EQ(mark(5, "power=999", true).error(), "This capture is not one of your recordings, so it is left as it is.");
    EXPECT_EQ(os::read_file(path).value_or(""), text);
}

// A demo recording is never changed, whatever path reaches it: here the captures folder given is a
// link to the demo's fleet.
TEST_F(NoteWithdrawal, ADemoRecordingIsLeftAsItIsThroughALinkToo) {
    const std::string text = capture_with_typo();
    movra::test::TempDir fleet_dir("movra-fleet");
    const fs::path recording = fleet_dir.write("k.capture.jsonl", text);
    auto fleet = DemoFleet::open(fleet_dir.root());
    ASSERT_TRUE(fleet) << fleet.error();
    const fs::path linked = captures.root() / "fleet";
    fs::create_directory_symlink(fleet_dir.root(), linked);
    StudioOptions options{dir.root(), linked, Clocks::system(), channel.first};
    options.demo = std::make_shared<const DemoFleet>(std::move(*fleet));
    studio = Studio::create(std::move(options));
    ASSERT_TRUE(studio->open_capture(linked / "k.capture.jsonl"));
    const auto marked = mark(5, "power=999", true);
    ASSERT_FALSE(marked) << "the demo recording was changed";
    EXPECT_EQ(marked.error(), "This capture is not one of your recordings, so it is left as it is.");
    EXPECT_EQ(os::read_file(recording).value_or(""), text);
}

// Every file that another name leads to from the captures folder is left as it is, judged on the
// file opened when the line is written: a hard link of the registry's evidence, a hard link of a
// demo recording replaced after the demo started, the captures folder that is a link to the demo's
// folder or to the registry's tables, and a folder link flipped to the registry's tables between
// the judgment of the path and the open.
TEST_F(NoteWithdrawal, AFileOtherNamesLeadToIsNeverWrittenThroughTheCapturesFolder) {
    const std::string text = capture_with_typo();
    struct Case {
        std::string what;
        // Arranges the folders: the path the capture is opened by, and the file that must stay.
        std::function<std::pair<fs::path, fs::path>(StudioOptions&, std::function<void()>&)> arrange;
    };
    movra::test::TempDir fleet_dir("movra-fleet");
    // A fleet whose recording is replaced after the demo opened it: the file there now is new.
    const auto replaced_fleet = [&](StudioOptions& options) {
        fleet_dir.write("k.capture.jsonl", text);
        auto fleet = DemoFleet::open(fleet_dir.root());
        EXPECT_TRUE(fleet) << fleet.error();
        options.demo = std::make_shared<const DemoFleet>(std::move(*fleet));
        fleet_dir.write("k.new", text);
        fs::rename(fleet_dir / "k.new", fleet_dir / "k.capture.jsonl");
        return fleet_dir / "k.capture.jsonl";
    };
    const Case cases[] = {
        {"a hard link of the registry's evidence",
         [&](StudioOptions&, std::function<void()>&) {
             const fs::path evidence = dir.write("tables/ev.capture.jsonl", text);
             fs::create_hard_link(evidence, captures / "ev.capture.jsonl");
             return std::pair{captures / "ev.capture.jsonl", evidence};
         }},
        {"a hard link of a demo recording replaced since the demo opened",
         [&](StudioOptions& options, std::function<void()>&) {
             const fs::path recording = replaced_fleet(options);
             fs::create_hard_link(recording, captures / "k.capture.jsonl");
             return std::pair{captures / "k.capture.jsonl", recording};
         }},
        {"a captures folder that links to the demo's, its recording replaced since the demo opened",
         [&](StudioOptions& options, std::function<void()>&) {
             const fs::path recording = replaced_fleet(options);
             options.captures_dir = captures / "fleet";
             fs::create_directory_symlink(fleet_dir.root(), options.captures_dir);
             return std::pair{options.captures_dir / "k.capture.jsonl", recording};
         }},
        {"a captures folder that links to the registry's tables",
         [&](StudioOptions& options, std::function<void()>&) {
             const fs::path evidence = dir.write("tables/ev.capture.jsonl", text);
             options.captures_dir = captures / "tables";
             fs::create_directory_symlink(dir / "tables", options.captures_dir);
             return std::pair{options.captures_dir / "ev.capture.jsonl", evidence};
         }},
        {"a folder link flipped to the registry's tables once the path is judged",
         [&](StudioOptions&, std::function<void()>& opening) {
             const fs::path evidence = dir.write("tables/ev.capture.jsonl", text);
             captures.write("ev.capture.jsonl", text);
             fs::create_directory_symlink(captures.root(), captures / "here");
             opening = [this] {
                 fs::remove(captures / "here");
                 fs::create_directory_symlink(dir / "tables", captures / "here");
             };
             return std::pair{captures / "here" / "ev.capture.jsonl", evidence};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(captures.root());
        fs::create_directory(captures.root());
        fs::remove_all(fleet_dir.root());
        fs::create_directory(fleet_dir.root());
        fs::remove(dir / "tables" / "ev.capture.jsonl");
        StudioOptions options{dir.root(), captures.root(), Clocks::system(), channel.first};
        std::function<void()> opening;
        const auto [path, guarded] = c.arrange(options, opening);
        studio = Studio::create(std::move(options));
        ASSERT_TRUE(studio->open_capture(path));
        WritePlaces places = studio->write_places();
        places.opening = opening;
        const auto marked = studio->act([&](Session& session, Outbox& out) {
            return session.set_note_withdrawn(5, "power=999", true, places, out.events);
        });
        EXPECT_EQ(os::read_file(guarded).value_or(""), text);
        if (marked) {
            // Written, then only to the file the captures folder holds under that name.
            EXPECT_EQ(last_line(captures / path.filename()), R"({"type":"note","t":5,"text":"WITHDRAWN: power=999","withdraws":5})");
        } else {
            EXPECT_EQ(marked.error(), NOT_YOUR_RECORDING);
        }
    }
}

// A recording whose last line a crash cut is made whole before anything is added: the piece goes
// into a file beside it, every line before stays readable, and the session says where it went.
TEST_F(NoteWithdrawal, ARecordingWithACutLastLineIsMadeWholeBeforeItIsWrittenTo) {
    capture::Packet packet;
    packet.t = 3;
    packet.kind = capture::PacketKind::Adv;
    packet.mfr = "59009600";
    std::string whole;
    capture::line_to_json_vec(whole, capture::make_header(capture::DeviceInfo{"K", std::string("0059"), {}}));
    capture::line_to_json_vec(whole, packet);
    capture::line_to_json_vec(whole, capture::Note{5, "power=999", {{"power", 999}}});
    capture::line_to_json_vec(whole, capture::Note{7, "power=150", {{"power", 150}}});
    // The next packet's line, cut half-way as a crash cuts it.
    std::string next;
    packet.t = 9;
    capture::line_to_json_vec(next, packet);
    const std::string cut = next.substr(0, next.size() / 2);
    const fs::path path = captures.write("cut.capture.jsonl", whole + cut);
    const auto opened = studio->open_capture(path);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(read([](Session& s) { return s.source->cut_line_left_out; }));

    ASSERT_TRUE(mark(5, "power=999", true));
    ASSERT_TRUE(mark(5, "power=999", false));
    ASSERT_TRUE(mark(7, "power=150", true));
    EXPECT_EQ(os::read_file(captures / "cut.cut.txt").value_or(""), cut);
    const json::Value summary = read([](Session& s) { return s.summary_json(); });
    EXPECT_EQ(summary.as_object().find("cut_line_set_aside")->as_string(), os::display_path(captures / "cut.cut.txt"));

    // A new recording and a note in it; then every file reads whole, every earlier line in it.
    choose("AA:BB", false);
    const fs::path recorded = start_recording();
    advance(1000);
    ASSERT_TRUE(api_note(*studio, TextReq{"power=200"}));
    ASSERT_TRUE(studio->stop_recording());
    auto again = capture::read_capture(path);
    ASSERT_TRUE(again) << again.error();
    std::string expected = whole;
    for (std::size_t i = 4; i < again->size(); ++i) capture::line_to_json_vec(expected, (*again)[i]);
    EXPECT_EQ(os::read_file(path).value_or(""), expected);
    EXPECT_EQ(again->size(), 7u);
    // the header, the packet and the restored note
    EXPECT_EQ(capture::without_withdrawn(*again).size(), 3u);
    auto fresh = capture::read_capture(recorded);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->size(), 2u);
    // A second cut piece later goes beside the first, never over it.
    ASSERT_TRUE(os::replace_file(path, os::read_file(path).value_or("") + cut));
    ASSERT_TRUE(studio->open_capture(path));
    ASSERT_TRUE(mark(7, "power=150", false));
    EXPECT_EQ(os::read_file(captures / "cut.cut-2.txt").value_or(""), cut);
    EXPECT_TRUE(capture::read_capture(path));
}

// A last line that reads whole but has no line ending (a file another program wrote) is ended
// before the next line, never joined with it.
TEST_F(NoteWithdrawal, AWholeLastLineWithoutItsEndingIsEndedFirst) {
    std::string text = capture_with_typo();
    text.pop_back();
    const fs::path path = captures.write("open.capture.jsonl", text);
    ASSERT_TRUE(studio->open_capture(path));
    ASSERT_TRUE(mark(5, "power=999", true));
    auto read_back = capture::read_capture(path);
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->size(), 3u);
    EXPECT_FALSE(fs::exists(captures / "open.cut.txt"));
}

}  // namespace
}  // namespace movra::studio::test
