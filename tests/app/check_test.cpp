// `movra-studio check` as a function: every problem of the evidence check with its path inside the
// registry, the summary line, and the JSON form.

#include "app/check.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/launch.hpp"
#include "capture/line.hpp"
#include "json/parser.hpp"
#include "registry/write_journal.hpp"
#include "studio/state/registry_cache.hpp"
#include "support/fork_child.hpp"
#include "support/registry_dir.hpp"
#include "os/file.hpp"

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
        // C1 controls (a terminal takes U+009B as CSI) and the bidirectional overrides and isolates,
        // which would show the rest of the line reversed; other text outside ASCII is printed as it is.
        {"x\u009b2J\u0085.capture.jsonl", header, "no packet was decoded", "x\\u009b2J\\u0085.capture.jsonl"},
        {"\u202egnp\u202a\u202c.capture.jsonl", header, "no packet was decoded",
         "\\u202egnp\\u202a\\u202c.capture.jsonl"},
        {"\u2066a\u2069\u2068.capture.jsonl", header, "no packet was decoded", "\\u2066a\\u2069\\u2068.capture.jsonl"},
        {"caf\u00e9 \u00a0\u2067\u2070.capture.jsonl", header, "no packet was decoded",
         "caf\u00e9 \u00a0\\u2067\u2070.capture.jsonl"},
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

// Everything under `root`, hidden files included, by path inside: each entry's kind, when it last
// changed, and a file's bytes or a link's target. Equal before and after: nothing was created,
// removed, written or touched, not even for a moment (a folder's time moves with any entry made or
// removed in it).
std::map<std::string, std::string> everything(const fs::path& root) {
    std::map<std::string, std::string> found;
    const auto note = [&](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        std::string entry = fmt::format("mode {:o} changed {}.{:09}", st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            entry += " bytes " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            entry += " link " + fs::read_symlink(path).string();
        }
        found[path.lexically_relative(root).string()] = std::move(entry);
    };
    note(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) note(entry.path());
    return found;
}

// A save killed between its two files leaves its journal. The check only reads: it says so, judges
// the files as they stand and leaves the folder exactly as it was; the next start undoes the save.
TEST(Check, AJournalIsAProblemOfItsOwnAndTheCheckChangesNothing) {
    std::string draft = table_text("bike", "0x0059");
    draft.replace(draft.find("experimental"), 12, "draft");
    const std::string capture =
        R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]}
{"type":"packet","t":0,"kind":"adv","mfr":"59009600"}
)";
    const std::string journal_line = ".movra-write.journal: a save was cut here; the program undoes it at its next start";
    struct Case {
        const char* what;
        std::vector<registry::FilePlacement> files;  // a save killed after its journal and first file
        std::function<void(const test::RegistryDir&)> journal;  // else: one made by hand
        std::string output;  // the check's, after the journal's line
    };
    const std::vector<Case> cases = {
        {"a draft without evidence overwritten: judged as it stands",
         {{"tables/bike.yaml", table_text("bike", "0x0059"), draft}, {"tables/bike.capture.jsonl", capture, {}}},
         {},
         "tables/bike.yaml: no capture and no vectors — every table ships with evidence (or is marked `status: "
         "draft`)\n1 tables, 0 captures, 0 vector files checked: 2 problems\n"},
        {"a new table's capture placed: the failing capture stays",
         {{"tables/bike.capture.jsonl", "{\"type\":\"note\"\n", {}}, {"tables/trike.yaml", table_text("trike", "0x005a"), {}}},
         {},
         "tables/bike.capture.jsonl: line 1: EOF while parsing an object at line 1 column 14\n"
         "1 tables, 1 captures, 0 vector files checked: 2 problems\n"},
        {"a journal that is no journal", {},
         [](const test::RegistryDir& dir) { dir.write(".movra-write.journal", "not a journal\n"); },
         "1 tables, 0 captures, 0 vector files checked: 1 problem\n"},
        {"a journal that is a link elsewhere", {},
         [](const test::RegistryDir& dir) {
             dir.write("elsewhere/victim.txt", "keep\n");
             fs::create_symlink(dir.root() / "elsewhere", dir.root() / ".movra-write.journal");
         },
         "1 tables, 0 captures, 0 vector files checked: 1 problem\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RegistryDir dir;
        dir.field({});
        dir.table("bike", draft);
        if (c.journal) {
            c.journal(dir);
        } else {
            const int status = test::in_child([&] {
                int placed = 0;
                (void)registry::place_files(dir.root(), c.files, [&] {
                    if (++placed == 2) ::raise(SIGKILL);
                });
            });
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        const auto before = everything(dir.root());
        const CheckOutcome text = run_check(dir.root(), false);
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_EQ(text.output, journal_line + "\n" + c.output);
        const CheckOutcome json = run_check(dir.root(), true);
        EXPECT_EQ(json.exit_code, 1);
        auto value = json::parse(json.output);
        ASSERT_TRUE(value) << json.output;
        const auto& problems = member(*value, "problems").as_array();
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(member(problems[0], "path").as_string(), ".movra-write.journal");
        EXPECT_EQ(member(problems[0], "message").as_string(),
                  "a save was cut here; the program undoes it at its next start");
        EXPECT_EQ(everything(dir.root()), before);
    }
}

// A registry of one draft table, into which a save of the table trike was killed after
// `placements` (its journal's included).
void cut_save_of_trike(const test::RegistryDir& dir, const std::string& trike, int placements) {
    std::string draft = table_text("bike", "0x0059");
    draft.replace(draft.find("experimental"), 12, "draft");
    dir.field({});
    dir.table("bike", draft);
    const std::vector<registry::FilePlacement> files = {{"tables/trike.capture.jsonl", "{}\n", {}},
                                                        {"tables/trike.yaml", trike, {}}};
    const int status = test::in_child([&] {
        int placed = 0;
        (void)registry::place_files(dir.root(), files, [&] {
            if (++placed == placements) ::raise(SIGKILL);
        });
    });
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(Check, AStartUndoesASaveCutByAKill) {
    test::RegistryDir dir;
    cut_save_of_trike(dir, table_text("trike", "0x005a"), 2);
    auto before = test::visible_files(dir.root());
    before.erase("tables/trike.capture.jsonl");
    ASSERT_NE(test::visible_files(dir.root()), before);
    auto started = check_registry(dir.root());
    EXPECT_TRUE(started) << started.error();
    EXPECT_EQ(test::visible_files(dir.root()), before);
    EXPECT_FALSE(registry::has_write_journal(dir.root()));
    EXPECT_EQ(run_check(dir.root(), false).exit_code, 0);
}

// A save cut after it placed a new table, whose table the person then edited by hand: the start
// keeps the edit and says so on its line, the state's registry says it too, and so does the
// check, with what to do; once the person removes the journal the registry is theirs as it stands.
TEST(Check, AnEditMadeSinceACutSaveIsKeptAndSaidByTheStartTheStateAndTheCheck) {
    test::RegistryDir dir;
    std::string trike = table_text("trike", "0x005a");
    trike.replace(trike.find("experimental"), 12, "draft");
    cut_save_of_trike(dir, trike, 3);
    const std::string edit = trike + "# my own note\n";
    dir.write("tables/trike.yaml", edit);
    const auto edited = test::visible_files(dir.root());
    const std::string why =
        "the save cut here left tables/trike.yaml edited since; nothing was undone. Look over the save's files "
        "(tables/trike.capture.jsonl, tables/trike.yaml), then remove .movra-write.journal to keep them as they "
        "are; until then no save is written into this registry.";
    const std::string said = (dir.root() / ".movra-write.journal").string() + ": " + why;

    std::vector<std::string> warned;
    auto started = check_registry(dir.root(), [&](const std::string& line) { warned.push_back(line); });
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(warned, std::vector<std::string>{said});
    EXPECT_EQ(test::visible_files(dir.root()), edited);
    auto state = json::parse((*started)->get()->state_json());
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->as_object().contains("cut_save")) << (*started)->get()->state_json();
    EXPECT_EQ(member(*state, "cut_save").as_string(), said);

    const CheckOutcome text = run_check(dir.root(), false);
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.output.substr(0, text.output.find('\n')), ".movra-write.journal: " + why);
    const CheckOutcome json = run_check(dir.root(), true);
    auto value = json::parse(json.output);
    ASSERT_TRUE(value) << json.output;
    const auto& problems = member(*value, "problems").as_array();
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(member(problems[0], "path").as_string(), ".movra-write.journal");
    EXPECT_EQ(member(problems[0], "message").as_string(), why);
    EXPECT_EQ(test::visible_files(dir.root()), edited);

    fs::remove(dir.root() / ".movra-write.journal");
    EXPECT_FALSE(json::parse((*started)->get()->state_json())->as_object().contains("cut_save"));
    EXPECT_EQ(run_check(dir.root(), false).output.find(".movra-write.journal"), std::string::npos);
    warned.clear();
    EXPECT_TRUE(check_registry(dir.root(), [&](const std::string& line) { warned.push_back(line); }));
    EXPECT_TRUE(warned.empty());
    EXPECT_EQ(test::visible_files(dir.root()), edited);
}

// A file the check would read is never left out for its name: one that is not UTF-8 is a problem
// of its own. Its path reaches the terminal with the bytes as escapes, the JSON with U+FFFD, and
// the message names it with escapes, so that it can be found.
TEST(Check, AFileWhoseNameIsNotUtf8IsAProblemOfItsOwn) {
    struct Case {
        std::string path;     // inside the registry
        std::string printed;  // the text form's line
        std::string json_path;
        std::string message;  // in the JSON
    };
    const std::string rest = ", so the file is never read: rename it";
    const Case cases[] = {
        {"fields/\xff.yaml", "fields/\\xff.yaml: the name is not UTF-8 (\\xff.yaml)" + rest,
         "fields/\uFFFD.yaml", "the name is not UTF-8 (\\xff.yaml)" + rest},
        {"tables/\xfe\xfe.yaml", "tables/\\xfe\\xfe.yaml: the name is not UTF-8 (\\xfe\\xfe.yaml)" + rest,
         "tables/\uFFFD\uFFFD.yaml", "the name is not UTF-8 (\\xfe\\xfe.yaml)" + rest},
        {"tables/bike.\xe2\x80.capture.jsonl",
         "tables/bike.\\xe2\\x80.capture.jsonl: the name is not UTF-8 (bike.\\xe2\\x80.capture.jsonl)" + rest,
         "tables/bike.\uFFFD.capture.jsonl", "the name is not UTF-8 (bike.\\xe2\\x80.capture.jsonl)" + rest},
        {"tables/bike.\xc0.vectors.yaml",
         "tables/bike.\\xc0.vectors.yaml: the name is not UTF-8 (bike.\\xc0.vectors.yaml)" + rest,
         "tables/bike.\uFFFD.vectors.yaml", "the name is not UTF-8 (bike.\\xc0.vectors.yaml)" + rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json_path);
        test::RegistryDir dir;
        dir.field({});
        dir.table("bike", table_text("bike", "0x0059"));
        dir.write("tables/bike.vectors.yaml", "- {name: steady, manufacturer_data: '59009600', expect: "
                                              "{source_id: 'bike:vector', fields: {power: 150}}}\n");
        ASSERT_EQ(run_check(dir.root(), false).exit_code, 0);
        dir.write(c.path, "anything\n");
        const CheckOutcome text = run_check(dir.root(), false);
        EXPECT_EQ(text.exit_code, 1);
        EXPECT_EQ(text.output, c.printed + "\n1 tables, 0 captures, 1 vector files checked: 1 problem\n");
        const CheckOutcome json = run_check(dir.root(), true);
        auto value = json::parse(json.output);
        ASSERT_TRUE(value) << json.output;
        const auto& problems = member(*value, "problems").as_array();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(member(problems[0], "path").as_string(), c.json_path);
        EXPECT_EQ(member(problems[0], "message").as_string(), c.message);
    }
}

// A registry folder whose own name is not UTF-8: the JSON stays JSON, the name written with U+FFFD,
// and every problem still lies inside the registry.
TEST(Check, JsonIsValidForARegistryPathThatIsNotUtf8) {
    test::TempDir home;
    const fs::path root = home.root() / "reg\xff\xfe" "istry";
    fs::create_directories(root / "fields");
    fs::create_directories(root / "tables");
    home.write("reg\xff\xfe" "istry/fields/power.yaml", test::FieldYaml{}.text());
    home.write("reg\xff\xfe" "istry/tables/bike.yaml", table_text("bike", "0x0059"));
    home.write("reg\xff\xfe" "istry/tables/bike.capture.jsonl", "{\"type\":\"note\"\n");
    const CheckOutcome outcome = run_check(root, true);
    EXPECT_EQ(outcome.exit_code, 1);
    auto value = json::parse(outcome.output);
    ASSERT_TRUE(value) << outcome.output;
    EXPECT_EQ(member(*value, "registry").as_string(), os::display_path(home.root()) + "/reg\uFFFD\uFFFDistry");
    const auto& problems = member(*value, "problems").as_array();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(member(problems[0], "path").as_string(), "tables/bike.capture.jsonl");
    EXPECT_THAT(run_check(root, false).output, testing::StartsWith("tables/bike.capture.jsonl: line 1: "));
    EXPECT_THAT(run_check(root / "none", false).error, testing::HasSubstr("/reg\\xff\\xfeistry/none"));
}

}  // namespace
}  // namespace movra::app
