// Withdrawing and restoring a note of the open capture: a line appended, never a rewrite; the
// capture's notes, the summary and the solver's noted values pass over the withdrawn note.


#include <filesystem>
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

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;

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
    capture::Note typo;
    typo.t = 5;
    typo.text = "power=999";
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"Bike", std::nullopt, {}}));
    capture::line_to_json_vec(text, typo);
    const fs::path path = dir.write("tables/bike.capture.jsonl", text);
    ASSERT_TRUE(studio->open_capture(path));
    EXPECT_EQ(mark(5, "power=999", true).error(), "This capture is not one of your recordings, so it is left as it is.");
    EXPECT_EQ(os::read_file(path).value_or(""), text);
}

// A demo recording is never changed, whatever path reaches it: here the captures folder given is a
// link to the demo's fleet.
TEST_F(NoteWithdrawal, ADemoRecordingIsLeftAsItIsThroughALinkToo) {
    capture::Note typo;
    typo.t = 5;
    typo.text = "power=999";
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"K", std::nullopt, {}}));
    capture::line_to_json_vec(text, typo);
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

}  // namespace
}  // namespace movra::studio::test
