// The check says what a save would refuse, its reasons first, and whether it compared anything
// with the display; a table compared with nothing is saved as a draft.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/api/routes_registry.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/save.hpp"
#include "support/capture_packets.hpp"
#include "support/studio_fixture.hpp"
#include "os/file.hpp"

namespace movra::studio::test {
namespace {

using ::movra::test::adv;

std::vector<std::string> problems_of(const json::Value& answer) {
    std::vector<std::string> out;
    if (const json::Value* problems = answer.as_object().find("problems"))
        for (const json::Value& problem : problems->as_array()) out.push_back(problem.as_string());
    return out;
}

// The member, or null when the answer has none.
json::Value at(const json::Value& answer, std::string_view key) {
    const json::Value* member = answer.is_object() ? answer.as_object().find(key) : nullptr;
    return member ? *member : json::Value(nullptr);
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

capture::Note noted(std::uint64_t t, std::map<std::string, double> values) {
    return capture::Note{.t = t, .text = "noted", .values = std::move(values)};
}

class CheckAgrees : public StudioTest {
protected:
    // The bike's two adverts (power 150, then 200) and the notes given.
    void open_bike(const std::vector<capture::Note>& notes = {}) {
        choose("dev", false, "0059");
        studio->act([&](Session& session, Outbox& out) {
            ASSERT_TRUE(session.record_line(adv(100, "59009600"), out.events));
            ASSERT_TRUE(session.record_line(adv(400, "5900c800"), out.events));
            for (const capture::Note& note : notes) ASSERT_TRUE(session.record_line(note, out.events));
        });
    }

    // Table `id` in the registry, with the bike's capture as its evidence.
    void registry_holds(const std::string& id) {
        dir.table(id, bike_table(id));
        std::string capture;
        for (const capture::Line& line : lines()) capture::line_to_json_vec(capture, line);
        dir.write("tables/" + id + ".capture.jsonl", capture);
    }

    json::Value check(const std::string& text) {
        auto answer = check_draft_table(*studio, text);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer ? *answer : json::Value();
    }

    json::Value save(const std::string& text) {
        auto answer = api_save(*studio, writes, TableYaml{text, false});
        EXPECT_TRUE(answer) << (answer ? "" : answer.error());
        return answer ? *answer : json::Value();
    }

    RegistryWrites writes;
};

// Another table of the registry that reads the device: the check fails as the save does, and says
// first, in plain words, which table and why. Tables of one match are tried in file-name order, so
// a new table that sorts first decodes the other's evidence instead.
TEST_F(CheckAgrees, AnotherTableThatReadsTheDeviceIsSaidFirstByCheckAndRefusedBySave) {
    struct Case {
        std::string id;
        std::string reason;
        std::string refusal;  // of the save, the registry's own words
    };
    const std::vector<Case> cases = {
        {"x-long-name-test",
         "the registry's table 'trainer' already reads this device: it decodes this capture too, so Save would "
         "refuse it as the evidence of 'x-long-name-test'",
         "x-long-name-test.capture.jsonl: decoded by trainer:capture, not by table x-long-name-test"},
        {"long-name-test",
         "this table also reads the device of the registry's table 'trainer': it decodes trainer.capture.jsonl, "
         "that table's evidence, so Save would refuse it",
         "trainer.capture.jsonl: decoded by long-name-test:capture, not by table trainer"},
    };
    make();
    open_bike({noted(410, {{"power", 200}})});
    registry_holds("trainer");
    for (const Case& c : cases) {
        const json::Value checked = check(bike_table(c.id));
        EXPECT_EQ(at(checked, "ok"), json::Value(false)) << c.id;
        const std::vector<std::string> problems = problems_of(checked);
        ASSERT_FALSE(problems.empty()) << c.id;
        EXPECT_EQ(problems.front(), c.reason) << c.id;
        EXPECT_TRUE(has(problems, c.refusal)) << c.id << ": " << json::to_text(checked);

        const json::Value saved = save(bike_table(c.id));
        EXPECT_EQ(at(saved, "ok"), json::Value(false)) << c.id;
        EXPECT_TRUE(has(problems_of(saved), c.refusal)) << c.id << ": " << json::to_text(saved);
        EXPECT_FALSE(std::filesystem::exists(dir.root() / "tables" / (c.id + ".yaml"))) << c.id;
    }
    // The registry's table itself, checked again on its own capture, passes: nothing of the above
    // is said of it.
    EXPECT_EQ(at(check(bike_table("trainer")), "ok"), json::Value(true));
}

// Notes of a registry field the table does not map: the reason first, counted per field in key
// order, then the detail of each note. A key that is no field of the registry counts for nothing.
TEST_F(CheckAgrees, AFailingCheckSaysTheFieldTheTableLacksBeforeItsDetail) {
    make();
    open_bike({noted(100, {{"power", 150}, {"mood", 3}}), noted(400, {{"power", 200}, {"heart_rate", 90}}),
               noted(420, {{"power", 200}})});
    std::string pulse = bike_table("pulse");
    pulse.replace(pulse.find("power:"), 6, "heart_rate:");
    const json::Value checked = check(pulse);
    EXPECT_EQ(at(checked, "ok"), json::Value(false));
    const std::vector<std::string> problems = problems_of(checked);
    ASSERT_GE(problems.size(), 4u) << json::to_text(checked);
    EXPECT_EQ(problems[0], "the table has no power field: 3 notes of power could not be compared");
    EXPECT_EQ(problems[1], "this capture: at 0 s the rider noted power=150, but nothing was decoded then");
    // heart_rate is mapped (u16le[0]): its note fails on its value, with no reason of its own.
    EXPECT_TRUE(has(problems, "this capture: at 0 s the rider noted heart_rate=90, the table decodes 150"))
        << json::to_text(checked);
    EXPECT_EQ(problems.size(), 5u) << json::to_text(checked);

    // One note: said in the singular. A check that passes gives no reason.
    studio->act([](Session& session, Outbox&) { session.source.reset(); });
    open_bike({noted(410, {{"power", 200}})});
    EXPECT_EQ(problems_of(check(pulse)).front(), "the table has no power field: 1 note of power could not be compared");
    EXPECT_TRUE(problems_of(check(bike_table())).empty());
}

// Nothing noted and nothing confirmed: the check says it compared nothing, and the save writes the
// table as a draft; one noted value is enough for the table to be written as it is.
TEST_F(CheckAgrees, ATableComparedWithNothingIsSavedAsADraft) {
    make();
    open_bike();
    const json::Value bare = check(bike_table());
    EXPECT_EQ(at(bare, "ok"), json::Value(true)) << json::to_text(bare);
    EXPECT_EQ(at(bare, "compared_nothing"), json::Value(true));
    const auto published = events();
    ASSERT_FALSE(published.empty());
    EXPECT_NE(published.front().find(R"("compared_nothing":true)"), std::string::npos) << published.front();
    const json::Value saved = save(bike_table());
    ASSERT_EQ(at(saved, "ok"), json::Value(true)) << json::to_text(saved);
    std::string draft = bike_table();
    draft.replace(draft.find("experimental"), 12, "draft");
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.yaml").value(), draft);

    studio->act([](Session& session, Outbox& out) {
        ASSERT_TRUE(session.record_line(noted(410, {{"power", 200}}), out.events));
    });
    const json::Value compared = check(bike_table());
    EXPECT_EQ(at(compared, "compared_nothing"), json::Value(false));
    ASSERT_TRUE(api_save(*studio, writes, TableYaml{bike_table(), true}));
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.yaml").value(), bike_table());
}

// A line of a quoted name that reads like a status is not the table's: the save makes the table's
// own status a draft, and the name stays as written.
TEST_F(CheckAgrees, AStatusLineInsideAQuotedNameIsNotTheTables) {
    make();
    open_bike();
    std::string quoted = bike_table();
    quoted.replace(quoted.find("name: Bike bike"), 15, "name: \"Bike\nstatus: draft\n\"");
    const json::Value checked = check(quoted);
    EXPECT_EQ(at(checked, "ok"), json::Value(true)) << json::to_text(checked);
    EXPECT_EQ(at(checked, "compared_nothing"), json::Value(true));
    const json::Value saved = save(quoted);
    ASSERT_EQ(at(saved, "ok"), json::Value(true)) << json::to_text(saved);
    std::string draft = quoted;
    draft.replace(draft.find("status: experimental"), 20, "status: draft");
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.yaml").value(), draft);
}

TEST(TextToSave, OnlyATableComparedWithNothingBecomesADraft) {
    registry::CaptureReport nothing;
    registry::CaptureReport noted;
    noted.noted = 1;
    registry::CaptureReport marked;
    marked.marked_wrong = 1;
    struct Case {
        const char* what;
        const registry::CaptureReport* report;
        std::string text;
        std::string written;  // "" for the refusal
    };
    // The status is the document's top-level key, however it is written; a save rewrites its value
    // alone and keeps every other byte.
    const std::vector<Case> cases = {
        {"compared", &noted, "id: a\nstatus: experimental\n", "id: a\nstatus: experimental\n"},
        {"marked wrong counts", &marked, "id: a\nstatus: stable\n", "id: a\nstatus: stable\n"},
        {"experimental", &nothing, "id: a\nstatus: experimental\nname: x\n", "id: a\nstatus: draft\nname: x\n"},
        {"stable, quoted, commented, CRLF", &nothing, "id: a\r\nstatus: 'stable' # mine\r\nname: x\r\n",
         "id: a\r\nstatus: draft # mine\r\nname: x\r\n"},
        {"already a draft", &nothing, "id: a\nstatus: \"draft\" # to check\n", "id: a\nstatus: \"draft\" # to check\n"},
        {"a line of a double-quoted name is not the status", &nothing,
         "id: a\nname: \"x\nstatus: draft\n\"\nstatus: stable\n", "id: a\nname: \"x\nstatus: draft\n\"\nstatus: draft\n"},
        {"nor of a single-quoted one", &nothing, "id: a\nname: 'x\n\nstatus: draft'\nstatus: experimental\nz: 1\n",
         "id: a\nname: 'x\n\nstatus: draft'\nstatus: draft\nz: 1\n"},
        {"a comment is not the status", &nothing, "id: a\n#status: draft\nstatus: stable # status: draft\n",
         "id: a\n#status: draft\nstatus: draft # status: draft\n"},
        {"a folded status", &nothing, "id: a\nstatus: >\n  stable\nname: x\n", "id: a\nstatus: draft\nname: x\n"},
        {"a literal status", &nothing, "id: a\nstatus: |-\n  stable\n\nname: x\n", "id: a\nstatus: draft\n\nname: x\n"},
        {"a status on the next line", &nothing, "id: a\nstatus:\n  stable\nname: x\n", "id: a\nstatus:\n  draft\nname: x\n"},
        {"a quoted key", &nothing, "id: a\n\"status\": stable\n", "id: a\n\"status\": draft\n"},
        {"a flow mapping", &nothing, "{id: a, status: experimental}\n", "{id: a, status: draft}\n"},
        {"the outer one of nested flow mappings", &nothing, "{id: a, x: {status: draft}, status: stable}\n",
         "{id: a, x: {status: draft}, status: draft}\n"},
        {"a flow mapping holding a draft", &nothing, "{id: a, status: draft}", "{id: a, status: draft}"},
        {"characters of several bytes before it, and a byte-order mark", &nothing,
         "\xEF\xBB\xBFid: a\nname: \"\xC3\x89lan \xE2\x82\xAC \xF0\x9F\x9A\xB2\"\nstatus: stable\n",
         "\xEF\xBB\xBFid: a\nname: \"\xC3\x89lan \xE2\x82\xAC \xF0\x9F\x9A\xB2\"\nstatus: draft\n"},
        {"an indented key is not the table's", &nothing, "id: a\nx:\n  status: experimental\n", ""},
        {"a status inside a quoted name only", &nothing, "id: a\nname: \"x\nstatus: draft\"\n", ""},
        {"an alias is not rewritten", &nothing, "id: a\nx: &s stable\nstatus: *s\n", ""},
        {"no mapping", &nothing, "- status: stable\n", ""},
        {"no YAML", &nothing, "status: [\n", ""},
    };
    for (const Case& c : cases) {
        auto written = text_to_save(c.text, *c.report);
        if (c.written.empty()) {
            EXPECT_FALSE(written) << c.what;
        } else {
            EXPECT_EQ(written, c.written) << c.what;
        }
    }
}

}  // namespace
}  // namespace movra::studio::test
