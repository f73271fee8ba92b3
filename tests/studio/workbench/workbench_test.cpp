#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/model.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/api/routes_registry.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/new_field.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/save.hpp"
#include "support/studio_fixture.hpp"
#include "support/capture_packets.hpp"
#include "support/temp_dir.hpp"
#include "os/file.hpp"

namespace movra::studio::test {
namespace {

using ::movra::test::adv;

// Every file under the folder with its bytes: what a refused save must leave unchanged.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = os::read_file(entry.path()).value();
    return files;
}

const json::Value& member(const json::Value& value, std::string_view key) {
    const json::Value* found = value.as_object().find(key);
    EXPECT_NE(found, nullptr) << key;
    static const json::Value none;
    return found ? *found : none;
}

class Workbench : public StudioTest {
protected:
    // A chosen broadcast device with two adverts of power 150 and 200.
    void open_bike() {
        choose("dev", false, "0059");
        studio->act([](Session& session, Outbox& out) {
            ASSERT_TRUE(session.record_line(adv(100, "59009600"), out.events));
            ASSERT_TRUE(session.record_line(adv(400, "5900c800"), out.events));
        });
    }
    RegistryWrites writes;
};

TEST_F(Workbench, CheckAnswersByWhatIsOpenAndWhatCompiles) {
    make();
    auto not_compiling = check_draft_table(*studio, "id: [");
    ASSERT_TRUE(not_compiling);
    EXPECT_EQ(member(*not_compiling, "compiled"), json::Value(false));
    EXPECT_EQ(not_compiling->as_object().size(), 3u);
    EXPECT_EQ(check_draft_table(*studio, bike_table()), std::unexpected(std::string(NO_SOURCE)));
    EXPECT_TRUE(events().empty());

    open_bike();
    auto checked = check_draft_table(*studio, bike_table());
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(json::to_text(member(*checked, "series")), R"({"power":[[100,150.0],[400,200.0]]})");
    EXPECT_EQ(json::to_text(member(*checked, "sources")), R"(["bike:capture"])");
    EXPECT_EQ(member(*checked, "adverts"), json::Value(2));
    EXPECT_EQ(member(*checked, "table"), json::Value("bike"));
    const auto published = events();
    ASSERT_EQ(published.size(), 1u);
    auto event = json::parse(published[0]);
    ASSERT_TRUE(event);
    std::vector<std::string> keys;
    for (const auto* m : event->as_object().rendered()) keys.push_back(m->key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"compared", "compared_nothing", "edited", "fixes", "ok", "problems", "summary",
                                        "type", "warnings", "yaml"}));
    EXPECT_EQ(member(*event, "yaml"), json::Value(bike_table()));
    EXPECT_EQ(read([](Session& s) { return s.source->draft; }), bike_table());
}

// What the check held against the display, counted for the page: nothing at first; then a noted
// value of the table's field, one confirmed right and one marked wrong.
TEST_F(Workbench, CheckCountsWhatWasComparedWithTheDisplay) {
    make();
    open_bike();
    const auto counts = [&] {
        auto checked = check_draft_table(*studio, bike_table());
        EXPECT_TRUE(checked);
        if (!checked) return std::string();
        return json::to_text(member(*checked, "noted")) + " " + json::to_text(member(*checked, "confirmed")) + " " +
               json::to_text(member(*checked, "marked_wrong"));
    };
    EXPECT_EQ(counts(), "0 0 0");
    studio->act([](Session& session, Outbox& out) {
        ASSERT_TRUE(session.record_line(capture::Note{.t = 410, .text = "power=200", .values = {{"power", 200.0}}},
                                        out.events));
        ASSERT_TRUE(session.record_line(
            capture::Confirm{.t = 420, .source_id = "bike:capture", .field = "power", .shown = 200, .ok = true},
            out.events));
        ASSERT_TRUE(session.record_line(
            capture::Confirm{.t = 430, .source_id = "bike:capture", .field = "power", .shown = 200, .ok = false},
            out.events));
    });
    EXPECT_EQ(counts(), "1 1 1");
}

TEST_F(Workbench, CheckDuringARecordingForgetsTheLiveSourceAndKeepsItOtherwise) {
    make();
    open_bike();
    const auto mark = [](Session& s) {
        s.source->live_source_id = "x:1";
        s.source->live_values["power"] = 1;
    };
    studio->act([&](Session& s, Outbox&) { mark(s); });
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    EXPECT_EQ(read([](Session& s) { return s.source->live_values.size(); }), 1u);
    start_recording();
    studio->act([&](Session& s, Outbox&) { mark(s); });
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    EXPECT_EQ(read([](Session& s) { return s.source->live_values.size(); }), 0u);
    EXPECT_FALSE(read([](Session& s) { return s.source->live_source_id; }));
    EXPECT_TRUE(read([](Session& s) { return s.source->live_engine.has_value(); }));
}

TEST_F(Workbench, DesignKeepsTheDraftAndPublishesWhatItAnswers) {
    make();
    EXPECT_EQ(api_table_design(*studio, TableDesign{}), std::unexpected(std::string(NO_SOURCE)));
    EXPECT_EQ(api_table_propose(*studio, TableDesign{}), std::unexpected(std::string(NO_SOURCE)));
    open_bike();
    TableDesign design;
    design.id = "";
    design.mappings = {{"power", "u16le[0]", std::nullopt}};
    auto answered = api_table_design(*studio, design);
    ASSERT_TRUE(answered);
    const auto published = events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], json::to_text(*answered));
    // The answer as the page reads it: the design in it is written once, as the state holds it.
    const auto read_back = json::parse(json::to_text(*answered));
    ASSERT_TRUE(read_back);
    EXPECT_EQ(member(member(*read_back, "design"), "id"), json::Value(""));
    // The state holds the design, written as the one writer writes it.
    const json::Value summary = read([](Session& s) { return s.summary_json(); });
    EXPECT_EQ(json::to_text(member(summary, "design")), json::to_text(design.to_value()));
    const std::string draft = member(*answered, "yaml").as_string();
    EXPECT_EQ(draft.rfind("id: bike\n", 0), 0u);

    // A hand edit checked marks the draft edited; propose changes nothing; a new design clears it.
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    EXPECT_TRUE(read([](Session& s) { return s.source->draft_edited; }));
    TableDesign other;
    other.name = "Elsewhere";
    auto proposed = api_table_propose(*studio, other);
    ASSERT_TRUE(proposed);
    EXPECT_EQ(member(*proposed, "id"), json::Value("elsewhere"));
    EXPECT_EQ(read([](Session& s) { return s.source->draft; }), bike_table());
    ASSERT_TRUE(api_table_design(*studio, design));
    EXPECT_FALSE(read([](Session& s) { return s.source->draft_edited; }));
    EXPECT_EQ(read([](Session& s) { return s.source->draft; }), draft);
}

// A table has at most a few hundred fields: a design of more mappings, or of more text, is refused
// before anything is made of it, and the session keeps nothing.
TEST_F(Workbench, ADesignIsBoundedInMappingsAndText) {
    make();
    open_bike();
    const auto mappings = [](std::size_t count, std::size_t expr_bytes) {
        TableDesign design;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string field = "f" + std::to_string(i);
            design.mappings.push_back({field, "u8[0]" + std::string(expr_bytes - 5 - field.size(), ' '), std::nullopt});
        }
        return design;
    };
    const std::string too_many = "A design has at most 400 mappings: a table has at most a few hundred fields.";
    const std::string too_long = "A design's texts are at most 65536 bytes in all.";
    struct Case {
        TableDesign design;
        std::string refused;  // empty when kept
    };
    const Case cases[] = {
        {mappings(DESIGN_MOST_MAPPINGS, 16), ""},
        {mappings(DESIGN_MOST_MAPPINGS + 1, 16), too_many},
        {mappings(100'000, 16), too_many},
        {mappings(64, DESIGN_MOST_BYTES / 64), ""},
        {mappings(64, DESIGN_MOST_BYTES / 64 + 1), too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.design.mappings.size());
        studio->act([](Session& session, Outbox&) {
            session.source->design.reset();
            session.source->draft.reset();
        });
        const auto kept = api_table_design(*studio, c.design);
        const auto proposed = api_table_propose(*studio, c.design);
        EXPECT_EQ(kept ? "" : kept.error(), c.refused);
        EXPECT_EQ(proposed ? "" : proposed.error(), c.refused);
        EXPECT_EQ(read([](Session& s) { return s.source->design.has_value(); }), c.refused.empty());
    }
}

// The text a check keeps as the draft (and sends with its event) is bounded as a design is: a
// longer one is refused before anything is made of it, the draft as it was. The draft made from
// the largest design is well within the bound.
TEST_F(Workbench, ACheckedTextIsBounded) {
    make();
    open_bike();
    TableDesign largest;
    for (std::size_t i = 0; i < DESIGN_MOST_MAPPINGS; ++i) {
        const std::string field = "field_" + std::to_string(i);
        largest.mappings.push_back({field, "u8[0]" + std::string(DESIGN_MOST_BYTES / DESIGN_MOST_MAPPINGS - 5 - field.size(), ' '), std::nullopt});
    }
    auto made = api_table_propose(*studio, largest);
    ASSERT_TRUE(made) << made.error();
    EXPECT_LE(member(*made, "yaml").as_string().size(), DRAFT_MOST_BYTES);

    // The table with a comment that brings it to the length given.
    const auto padded = [](std::size_t length) {
        std::string text = bike_table();
        text += "#" + std::string(length - text.size() - 2, 'x') + "\n";
        return text;
    };
    ASSERT_TRUE(check_draft_table(*studio, padded(DRAFT_MOST_BYTES)));
    EXPECT_EQ(read([](Session& s) { return s.source->draft; }), padded(DRAFT_MOST_BYTES));
    events();
    for (const std::size_t length : {DRAFT_MOST_BYTES + 1, std::size_t{30} << 20}) {
        EXPECT_EQ(check_draft_table(*studio, padded(length)),
                  std::unexpected(std::string("A table text is at most 262144 bytes.")));
        EXPECT_EQ(read([](Session& s) { return s.source->draft; }), padded(DRAFT_MOST_BYTES));
        EXPECT_TRUE(events().empty());
    }
}

// The state carries the draft's number, not its text: a new number with each draft kept (a check of
// another text, a design), the same for the same text checked again, none without a draft; the
// draft's route answers the text with its number.
TEST_F(Workbench, TheStateCarriesTheDraftsNumberAndTheDraftRouteItsText) {
    make();
    EXPECT_EQ(json::to_text(api_draft(*studio)), R"({"draft":null,"draft_version":null})");
    open_bike();
    const auto version = [&] {
        const json::Value summary = studio->act([](Session& s, Outbox&) { return s.summary_json(); });
        EXPECT_FALSE(summary.as_object().contains("draft"));
        const json::Value draft = api_draft(*studio);
        EXPECT_EQ(member(summary, "draft_version"), member(draft, "draft_version"));
        EXPECT_EQ(member(draft, "draft"), json::text_or_null(read([](Session& s) { return s.source->draft; })));
        return json::to_text(member(summary, "draft_version"));
    };
    EXPECT_EQ(version(), "null");
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    const std::string first = version();
    EXPECT_NE(first, "null");
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    EXPECT_EQ(version(), first);
    ASSERT_TRUE(check_draft_table(*studio, bike_table("other")));
    const std::string second = version();
    EXPECT_NE(second, first);
    TableDesign design;
    design.mappings = {{"power", "u16le[0]", std::nullopt}};
    ASSERT_TRUE(api_table_design(*studio, design));
    const std::string third = version();
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    // Another source has no draft, and the next draft's number is none used before.
    open_bike();
    EXPECT_EQ(version(), "null");
    ASSERT_TRUE(check_draft_table(*studio, bike_table()));
    EXPECT_NE(version(), first);
}

TEST_F(Workbench, SaveWritesTheTableAndItsCaptureAndSaysWhatComesNext) {
    make();
    open_bike();
    studio->act([](Session& session, Outbox& out) {
        ASSERT_TRUE(session.record_line(capture::Note{.t = 410, .text = "power=200", .values = {{"power", 200.0}}},
                                        out.events));
    });
    const std::string text = "# hand written\n" + bike_table();
    auto saved = api_save(*studio, writes, TableYaml{text, false});
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(member(*saved, "ok"), json::Value(true)) << json::to_text(*saved);
    const std::string folder = dir.root().filename().string();
    EXPECT_EQ(member(*saved, "table"), json::Value(folder + "/tables/bike.yaml"));
    EXPECT_EQ(member(*saved, "capture"), json::Value(folder + "/tables/bike.capture.jsonl"));
    // the registry's folder is in no git work tree: no git steps, and where the files went instead
    const std::filesystem::path holder = std::filesystem::absolute(dir.root()).parent_path();
    EXPECT_EQ(member(*saved, "folder"), json::Value(os::display_path(holder)));
    if (!in_git_work_tree(holder)) {
        EXPECT_EQ(saved->as_object().find("next"), nullptr) << json::to_text(*saved);
        EXPECT_EQ(member(*saved, "saved_in"),
                  json::Value(os::display_path(std::filesystem::absolute(dir.root()) / "tables")));
    }
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.yaml").value(), text);
    std::string expected_capture;
    for (const auto& line : lines()) capture::line_to_json_vec(expected_capture, line);
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.capture.jsonl").value(), expected_capture);

    // The same table again: refused unless overwrite, then the same capture kept once; a capture
    // with more in it goes under a stamped name beside the first.
    const auto before = snapshot(dir.root());
    auto again = api_save(*studio, writes, TableYaml{text, false});
    ASSERT_TRUE(again);
    EXPECT_EQ(member(*again, "exists"), json::Value(true));
    EXPECT_EQ(snapshot(dir.root()), before);
    auto replaced = api_save(*studio, writes, TableYaml{bike_table(), true});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(member(*replaced, "capture"), json::Value(folder + "/tables/bike.capture.jsonl"));
    EXPECT_EQ(os::read_file(dir.root() / "tables/bike.yaml").value(), bike_table());
    EXPECT_FALSE(std::filesystem::exists(dir.root() / ("tables/bike." + studio->now_stamp() + ".capture.jsonl")));
    studio->act(
        [](Session& session, Outbox& out) { ASSERT_TRUE(session.record_line(adv(700, "59009600"), out.events)); });
    auto longer = api_save(*studio, writes, TableYaml{bike_table(), true});
    ASSERT_TRUE(longer);
    EXPECT_EQ(member(*longer, "capture"),
              json::Value(folder + "/tables/bike." + studio->now_stamp() + ".capture.jsonl"));
}

// A folder is in a git work tree when it or one above it holds .git, a folder or a linked work
// tree's file, or a link to either; a .git below it does not count.
TEST(GitWorkTree, FoundByTheGitEntryInTheFolderOrAbove) {
    ::movra::test::TempDir dir("movra-git");
    const std::filesystem::path root = std::filesystem::absolute(dir.root());
    if (in_git_work_tree(root)) GTEST_SKIP() << "the temporary folder lies in a git work tree";
    std::filesystem::create_directories(root / "plain/registry/.git/inside");
    std::filesystem::create_directories(root / "repo/.git");
    std::filesystem::create_directories(root / "repo/a/registry");
    std::filesystem::create_directories(root / "linked/registry");
    dir.write("linked/.git", "gitdir: /elsewhere\n");
    std::filesystem::create_directories(root / "odd/registry");
    std::filesystem::create_directory_symlink(root / "repo/.git", root / "odd/.git");
    const std::pair<const char*, bool> cases[] = {
        {"plain", false}, {"repo", true}, {"repo/a", true}, {"repo/a/registry", true},
        {"linked", true}, {"linked/registry", true}, {"odd/registry", true},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(in_git_work_tree(root / folder), expected) << folder;
}

TEST_F(Workbench, SaveRefusalsLeaveTheRegistryAsItWas) {
    // An earlier capture of the table whose note the doubled power no longer matches.
    dir.table("bike", bike_table());
    dir.write("tables/bike.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]}
{"type":"packet","t":0,"kind":"adv","mfr":"59009600"}
{"type":"note","t":10,"text":"power=150","values":{"power":150.0}}
)");
    make();
    const auto before = snapshot(dir.root());
    const std::string doubled = bike_table();
    const std::string changed = doubled.substr(0, doubled.find("u16le[0]")) + "u16le[0] * 2\n";
    EXPECT_EQ(api_save(*studio, writes, TableYaml{changed, true}), std::unexpected(std::string(NO_SOURCE)));
    open_bike();

    auto evidence = api_save(*studio, writes, TableYaml{changed, true});
    ASSERT_TRUE(evidence);
    EXPECT_EQ(member(*evidence, "ok"), json::Value(false));
    EXPECT_NE(json::to_text(*evidence).find("bike.capture.jsonl"), std::string::npos) << json::to_text(*evidence);
    EXPECT_EQ(snapshot(dir.root()), before);

    auto not_compiling = api_save(*studio, writes, TableYaml{"fields: [", true});
    ASSERT_TRUE(not_compiling);
    EXPECT_EQ(member(*not_compiling, "ok"), json::Value(false));
    // A table that decodes nothing in this source fails its replay.
    const std::string other_company = "id: other\nname: Other\nreader: broadcast\nversion: 1\nstatus: experimental\n"
                                      "provenance: p\nverified_on: [v]\nmatch:\n  - manufacturer_id: 0x0001\n"
                                      "fields:\n  power: u16le[0]\n";
    auto nothing = api_save(*studio, writes, TableYaml{other_company, false});
    ASSERT_TRUE(nothing);
    EXPECT_EQ(member(*nothing, "ok"), json::Value(false));
    EXPECT_EQ(snapshot(dir.root()), before);

    start_recording();
    EXPECT_EQ(api_save(*studio, writes, TableYaml{bike_table("fresh"), false}),
              std::unexpected(std::string(STOP_RECORDING_FIRST)));
    EXPECT_EQ(snapshot(dir.root()), before);
}

TEST_F(Workbench, SaveRefusesATableFileItCannotRead) {
    dir.table("bike", bike_table());
    make();
    open_bike();
    std::filesystem::remove(dir.root() / "tables/bike.yaml");
    std::filesystem::create_directory(dir.root() / "tables/bike.yaml");
    auto saved = api_save(*studio, writes, TableYaml{bike_table(), true});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("tables/bike.yaml: "), std::string::npos) << saved.error();
    EXPECT_TRUE(std::filesystem::is_directory(dir.root() / "tables/bike.yaml"));
    EXPECT_FALSE(std::filesystem::exists(dir.root() / "tables/bike.capture.jsonl"));
}

NewField field(std::string key, std::string name = "Torque", std::string unit = "Nm") {
    return NewField{std::move(key), std::move(name), std::move(unit), "decimal", 2, 0, 200, "instantaneous",
                    "Twist at the crank.", false};
}

TEST_F(Workbench, NewFieldIsWrittenWithTheNextIdOrRefused) {
    make();
    const auto before = snapshot(dir.root());
    EXPECT_EQ(api_field(*studio, writes, field(" power ")), std::unexpected(std::string("A field 'power' already exists.")));
    NewField wrong = field("torque");
    wrong.type = "Decimal";
    EXPECT_EQ(api_field(*studio, writes, wrong), std::unexpected(std::string("Choose a number type and a kind.")));
    wrong = field("torque");
    wrong.kind = "list";
    EXPECT_EQ(api_field(*studio, writes, wrong), std::unexpected(std::string("Choose a number type and a kind.")));

    auto similar = api_field(*studio, writes, field("avg_heart", "Heart beat"));
    ASSERT_TRUE(similar);
    EXPECT_EQ(json::to_text(member(*similar, "similar")),
              R"([{"description":"Power at the cranks.","key":"heart_rate","name":"Heart rate","unit":"bpm"}])");
    EXPECT_EQ(snapshot(dir.root()), before);

    // Keys that could name a path outside the fields folder, or break the key rule, write nothing.
    for (const std::string& key : std::vector<std::string>{"../x", "a/b", "x.vectors", "Torque", std::string(41, 'a'), "/tmp/x"}) {
        auto refused = api_field(*studio, writes, field(key));
        ASSERT_FALSE(refused) << key;
        EXPECT_NE(refused.error().find("must be lower case letters, digits and _"), std::string::npos) << refused.error();
    }
    // The registry's own text, with the path inside the registry.
    EXPECT_EQ(api_field(*studio, writes, field("Cadence_Right")),
              std::unexpected(std::string("fields/Cadence_Right.yaml: key 'Cadence_Right' must be lower case letters, digits and _")));
    EXPECT_EQ(snapshot(dir.root()), before);
    EXPECT_FALSE(std::filesystem::exists(dir.root().parent_path() / "x.yaml"));

    // min above max: the registry refuses the file and it goes again.
    NewField inverted = field("torque");
    inverted.min = 300;
    EXPECT_FALSE(api_field(*studio, writes, inverted));
    EXPECT_EQ(snapshot(dir.root()), before);

    auto added = api_field(*studio, writes, field(" torque "));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(member(*added, "id"), json::Value(3));
    EXPECT_EQ(member(*added, "key"), json::Value("torque"));
    EXPECT_EQ(os::read_file(dir.root() / "fields/torque.yaml").value(), field_file_text(field("torque"), 3));
    EXPECT_TRUE(load_registry_or_error(dir.root()));
}

// Every kind a field can have and every number type is a field the route writes and the registry reads
// back as it was asked; a list is no number, and the route names what to choose.
TEST_F(Workbench, NewFieldTakesEveryKindAndEveryNumberType) {
    make();
    std::vector<std::pair<std::string, NewField>> asked;
    for (std::string_view type : core::words<core::FieldType>()) {
        for (std::string_view kind : core::words<core::SampleKind>()) {
            NewField request = field(fmt::format("f{}", asked.size()), fmt::format("Reading {}", asked.size()));
            request.type = type;
            request.kind = kind;
            request.confirm_new = true;
            asked.emplace_back(request.key, request);
        }
    }
    for (const auto& [key, request] : asked) {
        auto added = api_field(*studio, writes, request);
        if (request.type == core::word(core::FieldType::List)) {
            EXPECT_EQ(added, std::unexpected(std::string("Choose a number type and a kind."))) << key;
        } else {
            EXPECT_TRUE(added) << request.type << " " << request.kind << ": " << added.error();
        }
    }
    auto loaded = load_registry_or_error(dir.root());
    ASSERT_TRUE(loaded) << loaded.error();
    for (const auto& [key, request] : asked) {
        const core::FieldDef* def = core::find_field(loaded->bundle.fields, key);
        if (request.type == core::word(core::FieldType::List)) {
            EXPECT_EQ(def, nullptr) << key;
            continue;
        }
        ASSERT_NE(def, nullptr) << key;
        EXPECT_EQ(core::word(def->type), request.type) << key;
        EXPECT_EQ(core::word(def->kind), request.kind) << key;
    }
}

}  // namespace
}  // namespace movra::studio::test
