// `movra-studio check` as a function: every problem of the evidence check with its path inside the
// registry, the summary line, and the JSON form.

#include "app/check.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/launch.hpp"
#include "capture/line.hpp"
#include "json/parser.hpp"
#include "registry/write_journal.hpp"
#include "studio/state/registry_cache.hpp"
#include "support/fork_child.hpp"
#include "support/registry_dir.hpp"

namespace movra::app {
namespace {

namespace fs = std::filesystem;

const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value missing;
    const json::Value* found = object.as_object().find(key);
    return found ? *found : missing;
}

// A broadcast table of one company whose power is the first u16 of the payload.
std::string table_text(const std::string& id, const std::string& company) {
    return "id: " + id + "\nname: " + id +
           "\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: measured on the bench\n"
           "verified_on:\n  - Bench bike fw 1\nmatch:\n  - manufacturer_id: " +
           company + "\nstale_after_ms: 5000\nfields:\n  power: u16le[0]\n";
}

// The registry of a contributor about to propose: one table whose vector fails, one whose only
// capture cannot be read, and one without evidence.
struct CheckFixture : testing::Test {
    test::RegistryDir dir;
    CheckFixture() {
        dir.field({});
        dir.table("bike", table_text("bike", "0x0059"));
        dir.write("tables/bike.vectors.yaml", "- {name: steady, manufacturer_data: '59009600', expect: "
                                              "{source_id: 'bike:vector', fields: {power: 151}}}\n");
        dir.table("rower", table_text("rower", "0x005a"));
        dir.write("tables/rower.capture.jsonl", "{\"type\":\"note\"\n");
        dir.table("strap", table_text("strap", "0x005b"));
    }
};

TEST_F(CheckFixture, EveryProblemWithItsPathInsideTheRegistryThenTheSummary) {
    const CheckOutcome outcome = run_check(dir.root(), false);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output,
              "tables/bike.vectors.yaml: 'steady': power is 150, expected 151\n"
              "tables/rower.capture.jsonl: line 1: EOF while parsing an object at line 1 column 14\n"
              "tables/strap.yaml: no capture and no vectors — every table ships with evidence (or is marked "
              "`status: draft`)\n"
              "3 tables, 1 captures, 1 vector files checked: 3 problems\n");
}

TEST_F(CheckFixture, JsonIsOneObjectOfTheSame) {
    const CheckOutcome outcome = run_check(dir.root(), true);
    EXPECT_EQ(outcome.exit_code, 1);
    ASSERT_TRUE(outcome.output.ends_with("}\n"));
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1);
    auto value = json::parse(outcome.output);
    ASSERT_TRUE(value) << outcome.output;
    EXPECT_EQ(member(*value, "ok").as_bool(), false);
    EXPECT_EQ(member(*value, "tables").as_uint(), 3u);
    EXPECT_EQ(member(*value, "captures").as_uint(), 1u);
    EXPECT_EQ(member(*value, "vector_files").as_uint(), 1u);
    EXPECT_EQ(member(*value, "summary").as_string(), "3 tables, 1 captures, 1 vector files checked: 3 problems");
    const auto& problems = member(*value, "problems").as_array();
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(member(problems[0], "path").as_string(), "tables/bike.vectors.yaml");
    EXPECT_EQ(member(problems[0], "message").as_string(), "'steady': power is 150, expected 151");
    EXPECT_EQ(member(problems[2], "path").as_string(), "tables/strap.yaml");
    EXPECT_FALSE(member(*value, "report").as_array().empty());
}

TEST(Check, ARegistryWithEvidenceForEveryTablePasses) {
    test::RegistryDir dir;
    dir.field({});
    dir.table("bike", table_text("bike", "0x0059"));
    dir.write("tables/bike.vectors.yaml",
              "- {name: steady, manufacturer_data: '59009600', expect: {source_id: 'bike:vector', fields: {power: 150}}}\n"
              "- {name: other, manufacturer_data: '5a009600', expect: none}\n");
    EXPECT_EQ(run_check(dir.root(), false).output, "1 tables, 0 captures, 1 vector files checked: 0 problems\n");
    EXPECT_EQ(run_check(dir.root(), false).exit_code, 0);
    auto value = json::parse(run_check(dir.root(), true).output);
    ASSERT_TRUE(value);
    EXPECT_EQ(member(*value, "ok").as_bool(), true);
    EXPECT_TRUE(member(*value, "problems").as_array().empty());
}

// A registry that does not load whole gives the loader's problems, already relative to its
// folder, and the evidence check of every table that loads; a folder that is not there is named
// once, on standard error, and is no check at all.
TEST(Check, ARegistryThatDoesNotLoad) {
    test::RegistryDir dir;
    dir.field({});
    dir.table("bike", table_text("bike", "0x0059") + "extra: 1\n");
    dir.table("rower", table_text("rower", "0x005a"));
    dir.write("tables/rower.vectors.yaml", "- {name: steady, manufacturer_data: '5a009600', expect: "
                                           "{source_id: 'rower:vector', fields: {power: 151}}}\n");
    const CheckOutcome broken = run_check(dir.root(), false);
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_THAT(broken.output, testing::StartsWith("tables/bike.yaml: unknown field `extra`"));
    EXPECT_THAT(broken.output, testing::EndsWith("\ntables/rower.vectors.yaml: 'steady': power is 150, expected 151\n"
                                                 "1 tables, 0 captures, 1 vector files checked: 2 problems\n"));
    EXPECT_EQ(broken.error, "");

    // With the one table that loads passing, the whole check still fails.
    dir.write("tables/rower.vectors.yaml", "- {name: steady, manufacturer_data: '5a009600', expect: "
                                           "{source_id: 'rower:vector', fields: {power: 150}}}\n");
    const CheckOutcome one = run_check(dir.root(), false);
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_THAT(one.output, testing::EndsWith("\n1 tables, 0 captures, 1 vector files checked: 1 problem\n"));
    auto value = json::parse(run_check(dir.root(), true).output);
    ASSERT_TRUE(value);
    EXPECT_EQ(member(*value, "ok").as_bool(), false);
    EXPECT_EQ(member(*value, "tables").as_uint(), 1u);

    const fs::path none = dir.root() / "none";
    struct Case {
        bool named;
        std::string error;
    };
    for (const Case& c : {Case{true, "No registry at " + none.string() + ".\n"},
                          Case{false, "No registry at " + none.string() + ": give --registry DIR.\n"}}) {
        const CheckOutcome missing = run_check(none, false, c.named);
        EXPECT_EQ(missing.exit_code, 2);
        EXPECT_EQ(missing.output, "");
        EXPECT_EQ(missing.error, c.error);
    }
    fs::remove_all(dir.root() / "fields");
    EXPECT_THAT(run_check(dir.root(), false).output,
                testing::StartsWith("fields: No such file or directory (os error 2)\n"));
}

// A capture's file name is the file's to choose: a separator inside it is no end of the path, and
// control characters in it reach the terminal only as escapes.
TEST(Check, NamesAreCarriedWholeAndPrintedSafely) {
    test::RegistryDir dir;
    dir.field({});
    dir.table("bike", table_text("bike", "0x0059"));
    std::string header;
    capture::line_to_json_vec(header, capture::make_header({"Bike", std::nullopt, {}}));
    struct Case {
        std::string name;     // after "bike."
        std::string content;  // of the capture
        std::string message;
        std::string printed;  // the name as the text form prints it
    };
    const Case cases[] = {
        {"a: b.capture.jsonl", header, "no packet was decoded", "a: b.capture.jsonl"},
        {"x\x1b[2J\r.capture.jsonl", header, "no packet was decoded", "x\\x1b[2J\\r.capture.jsonl"},
        {"two\nlines: here.capture.jsonl", "{\"type\":\"note\"\n", "line 1: EOF while parsing an object at line 1 column 14",
         "two\\nlines: here.capture.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        const fs::path file = dir.write("tables/bike." + c.name, c.content);
        const std::string path = "tables/bike." + c.name;
        const CheckOutcome text = run_check(dir.root(), false);
        EXPECT_EQ(text.output, "tables/bike." + c.printed + ": " + c.message +
                                   "\n1 tables, 1 captures, 0 vector files checked: 1 problem\n");
        auto value = json::parse(run_check(dir.root(), true).output);
        ASSERT_TRUE(value);
        const auto& problems = member(*value, "problems").as_array();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(member(problems[0], "path").as_string(), path);
        EXPECT_EQ(member(problems[0], "message").as_string(), c.message);
        fs::remove(file);
    }
}

TEST(Check, ProblemsAreLocatedInsideTheRegistry) {
    test::RegistryDir dir;
    dir.write("tables/bike.yaml", "");
    dir.write("tables/bike.capture.jsonl", "");
    const fs::path root = dir.root();
    struct Case {
        std::string problem;
        CheckProblem located;
    };
    const Case cases[] = {
        {"bike.capture.jsonl: no packet was decoded", {"tables/bike.capture.jsonl", "no packet was decoded"}},
        {root.string() + "/tables/bike.capture.jsonl: line 3: bad", {"tables/bike.capture.jsonl", "line 3: bad"}},
        {"table bike: no capture", {"tables/bike.yaml", "no capture"}},
        {"fields/power.yaml: missing field `key`", {"fields/power.yaml", "missing field `key`"}},
        // A name the tables folder does not hold is left as it is.
        {"gone.vectors.yaml: 'x': nothing was decoded", {"gone.vectors.yaml", "'x': nothing was decoded"}},
        {"table gone: no capture", {"table gone", "no capture"}},
        {"no separator at all", {"", "no separator at all"}},
    };
    for (const Case& c : cases) {
        auto located = locate_problems(root, {c.problem});
        ASSERT_EQ(located.size(), 1u);
        EXPECT_EQ(located[0], c.located) << c.problem;
    }
}

// A save killed between its two files is undone before the registry is judged: by the check, as
// by the next start.
TEST(Check, ASaveCutByAKillIsUndoneByTheCheckAndByTheStart) {
    std::string draft = table_text("bike", "0x0059");
    draft.replace(draft.find("experimental"), 12, "draft");
    const std::string capture =
        R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]}
{"type":"packet","t":0,"kind":"adv","mfr":"59009600"}
)";
    struct Case {
        const char* what;
        std::vector<registry::FilePlacement> files;  // the save; killed after its journal and first file
        std::function<bool(const fs::path&)> judge;  // the check or the start: whether it passed
    };
    const auto check = [](const fs::path& root) {
        const CheckOutcome outcome = run_check(root, false);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
        return outcome.exit_code == 0;
    };
    const auto start = [](const fs::path& root) {
        auto started = check_registry(root);
        EXPECT_TRUE(started) << started.error();
        return started.has_value();
    };
    const std::vector<Case> cases = {
        {"a draft without evidence overwritten, checked",
         {{"tables/bike.yaml", table_text("bike", "0x0059"), draft}, {"tables/bike.capture.jsonl", capture, {}}},
         check},
        {"a new table's capture placed, started",
         {{"tables/trike.capture.jsonl", capture, {}}, {"tables/trike.yaml", table_text("trike", "0x005a"), {}}},
         start},
    };
    for (const Case& c : cases) {
        test::RegistryDir dir;
        dir.field({});
        dir.table("bike", draft);
        const auto before = test::visible_files(dir.root());
        const int status = test::in_child([&] {
            int placed = 0;
            (void)registry::place_files(dir.root(), c.files, [&] {
                if (++placed == 2) ::raise(SIGKILL);
            });
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << c.what;
        ASSERT_NE(test::visible_files(dir.root()), before) << c.what;
        EXPECT_TRUE(c.judge(dir.root())) << c.what;
        EXPECT_EQ(test::visible_files(dir.root()), before) << c.what;
        EXPECT_FALSE(registry::has_write_journal(dir.root())) << c.what;
    }
}

}  // namespace
}  // namespace movra::app
