// Two programs on one registry, and hand edits made while a save checks: each write is checked
// on the registry it lands in, or refused with nothing written.

#include <chrono>
#include <filesystem>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "registry/evidence.hpp"
#include "registry/write_journal.hpp"
#include "registry/write_lock.hpp"
#include "studio/api/routes_registry.hpp"
#include "studio/workbench/new_field.hpp"
#include "studio/workbench/save.hpp"
#include "support/studio_fixture.hpp"
#include "support/capture_packets.hpp"

namespace movra::studio::test {
namespace {

using ::movra::test::adv;
using ::movra::test::visible_files;
using namespace std::chrono_literals;

const json::Value& member_of(const json::Value& value, std::string_view key) {
    static const json::Value none;
    const json::Value* found = value.as_object().find(key);
    return found ? *found : none;
}

NewField twist_field(const std::string& key) {
    return NewField{key, "Twist " + key, "Nm", "decimal", 2, 0, 200, "instantaneous", "Twist.", true};
}

// A table as a save writes it from the bike's capture, which holds no note or confirmation: a
// draft, since nothing was compared with the display.
std::string as_written(std::string text) {
    if (const std::size_t at = text.find("status: experimental"); at != std::string::npos)
        text.replace(at, 20, "status: draft");
    return text;
}

class RegistryWriters : public StudioTest {
protected:
    // A second program on the same registry: a studio of its own, with its own writes.
    std::shared_ptr<Studio> second_program() {
        Clocks clocks{[] { return Instant{} + std::chrono::hours(1); },
                      [] { return WallTime{} + std::chrono::seconds(1765497600); }};
        return Studio::create({dir.root(), captures.root(), std::move(clocks), ble::command_channel().first});
    }

    // A chosen broadcast device with two adverts of power 150 and 200.
    static void open_bike(Studio& program) {
        program.act([](Session& session, Outbox& out) {
            OpenSource source;
            source.name = "Bike";
            source.device_id = "dev";
            source.lines.push_back(capture::make_header(capture::DeviceInfo{"Bike", "0059", {}}));
            session.source = std::move(source);
            ASSERT_TRUE(session.record_line(adv(100, "59009600"), out.events));
            ASSERT_TRUE(session.record_line(adv(400, "5900c800"), out.events));
        });
    }

    // Runs both at once, each on a thread of its own, from the same moment on.
    template <class A, class B>
    static void at_once(A a, B b) {
        std::latch start(2);
        std::thread first([&] {
            start.arrive_and_wait();
            a();
        });
        std::thread second([&] {
            start.arrive_and_wait();
            b();
        });
        first.join();
        second.join();
    }

    void expect_registry_passes() {
        auto loaded = load_registry_or_error(dir.root());
        ASSERT_TRUE(loaded) << loaded.error();
        const registry::EvidenceReport evidence = registry::check_registry_evidence(dir.root());
        EXPECT_TRUE(evidence.problems.empty()) << evidence.problems.front();
        EXPECT_FALSE(registry::has_write_journal(dir.root()));
    }

    // Long enough for the other program's write on a machine under any load: the wait is not
    // what these tests are about.
    RegistryWrites writes{.wait = 600s};
    RegistryWrites other_writes{.wait = 600s};
};

TEST_F(RegistryWriters, TwoProgramsAddingFieldsAtOnceTakeDifferentIds) {
    make();
    auto other = second_program();
    std::set<std::string> ids;
    for (int round = 0; round < 5; ++round) {
        std::expected<json::Value, std::string> mine, theirs;
        at_once([&] { mine = api_field(*studio, writes, twist_field("mine" + std::to_string(round))); },
                [&] { theirs = api_field(*other, other_writes, twist_field("theirs" + std::to_string(round))); });
        ASSERT_TRUE(mine) << mine.error();
        ASSERT_TRUE(theirs) << theirs.error();
        ids.insert(json::to_text(member_of(*mine, "id")));
        ids.insert(json::to_text(member_of(*theirs, "id")));
        expect_registry_passes();
    }
    EXPECT_EQ(ids.size(), 10u);
}

TEST_F(RegistryWriters, TwoProgramsOverwritingOneDraftAtOnceBothSaveWhole) {
    std::string draft = bike_table();
    draft.replace(draft.find("experimental"), 12, "draft");
    dir.table("bike", draft);
    make();
    auto other = second_program();
    open_bike(*studio);
    open_bike(*other);
    const std::string mine_text = "# mine\n" + bike_table();
    const std::string theirs_text = "# theirs\n" + bike_table();
    std::expected<json::Value, std::string> mine, theirs;
    at_once([&] { mine = api_save(*studio, writes, TableYaml{mine_text, true}); },
            [&] { theirs = api_save(*other, other_writes, TableYaml{theirs_text, true}); });
    ASSERT_TRUE(mine) << mine.error();
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(member_of(*mine, "ok"), json::Value(true)) << json::to_text(*mine);
    EXPECT_EQ(member_of(*theirs, "ok"), json::Value(true)) << json::to_text(*theirs);
    expect_registry_passes();
    // The later one's table, with the capture both recorded beside it once: the two are the
    // same bytes.
    const std::string table = visible_files(dir.root()).at("tables/bike.yaml");
    EXPECT_TRUE(table == as_written(mine_text) || table == as_written(theirs_text)) << table;
    EXPECT_EQ(member_of(*mine, "capture"), member_of(*theirs, "capture"));
    for (const auto* answer : {&*mine, &*theirs})
        EXPECT_TRUE(std::filesystem::exists(dir.root().parent_path() / member_of(*answer, "capture").as_string()));
}

TEST_F(RegistryWriters, ASecondProgramWaitsThenRefusesWritingNothing) {
    make();
    open_bike(*studio);
    const auto before = visible_files(dir.root());
    {
        auto held = registry::WriteLock::take(dir.root(), 0ms);
        ASSERT_TRUE(held) << held.error().message;
        writes.wait = 20ms;
        EXPECT_EQ(api_save(*studio, writes, TableYaml{bike_table(), false}),
                  std::unexpected(std::string("Another Movra Studio is saving to this registry; try again.")));
        EXPECT_EQ(api_field(*studio, writes, twist_field("torque")),
                  std::unexpected(std::string("Another Movra Studio is saving to this registry; try again.")));
        EXPECT_EQ(visible_files(dir.root()), before);
    }
    auto saved = api_save(*studio, writes, TableYaml{bike_table(), false});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(member_of(*saved, "ok"), json::Value(true));
}

// A hand edit takes no lock: made while a save or an addition checks, it is checked again.
TEST_F(RegistryWriters, AHandEditDuringTheCheckIsCheckedAgainOrRefused) {
    make();
    open_bike(*studio);
    // A table of the heart rate, a field no table uses yet: removing it alone passes the check.
    std::string pulse = bike_table("pulse");
    pulse.replace(pulse.find("power:"), 6, "heart_rate:");
    const std::filesystem::path root = dir.root();
    const auto add_cadence = [&] {
        dir.field({.id = 3, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
    };
    int notes = 0;
    struct Case {
        const char* what;
        bool every_check;  // else during the first check only
        std::function<void()> edit;
        std::string answer;  // "ok", "refused", or the message of the error
    };
    const std::vector<Case> cases = {
        {"a field the table uses removed", false, [&] { std::filesystem::remove(root / "fields/heart_rate.yaml"); },
         "refused"},
        {"another field added", false, add_cadence, "ok"},
        {"a file added during every check", true, [&] { dir.write("tables/note" + std::to_string(++notes), "x"); },
         "The registry changed during the save; nothing was written."},
    };
    const auto base = visible_files(root);
    for (const Case& c : cases) {
        int checks = 0;
        writes.checked = [&] {
            if (c.every_check || ++checks == 1) c.edit();
        };
        auto saved = api_save(*studio, writes, TableYaml{pulse, false});
        const auto files = visible_files(root);
        if (c.answer == "ok") {
            ASSERT_TRUE(saved) << c.what << ": " << saved.error();
            EXPECT_EQ(member_of(*saved, "ok"), json::Value(true)) << c.what << ": " << json::to_text(*saved);
            EXPECT_EQ(files.at("tables/pulse.yaml"), as_written(pulse)) << c.what;
            expect_registry_passes();
        } else {
            if (c.answer == "refused") {
                ASSERT_TRUE(saved) << c.what << ": " << saved.error();
                EXPECT_EQ(member_of(*saved, "ok"), json::Value(false)) << c.what;
                EXPECT_NE(json::to_text(*saved).find("heart_rate"), std::string::npos) << json::to_text(*saved);
            } else {
                EXPECT_EQ(saved, std::unexpected(c.answer)) << c.what;
            }
            EXPECT_FALSE(files.contains("tables/pulse.yaml")) << c.what;
            EXPECT_FALSE(files.contains("tables/pulse.capture.jsonl")) << c.what;
            EXPECT_FALSE(registry::has_write_journal(root)) << c.what;
        }
        movra::test::restore_files(root, base);
    }

    // A field added by hand during an addition's check: the addition takes the next id.
    int checks = 0;
    writes.checked = [&] {
        if (++checks == 1) add_cadence();
    };
    auto added = api_field(*studio, writes, twist_field("torque"));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(member_of(*added, "id"), json::Value(4));
    expect_registry_passes();
}

// A hand edit takes no lock: made while the files are placed (after the journal, after each
// file), it is seen by the load that follows, which undoes the change when the registry no
// longer loads or passes. An edit that harms nothing lets the change stand.
TEST_F(RegistryWriters, AHandEditDuringPlacementUndoesTheChange) {
    make();
    open_bike(*studio);
    std::string pulse = bike_table("pulse");
    pulse.replace(pulse.find("power:"), 6, "heart_rate:");
    const std::filesystem::path root = dir.root();
    const auto base = visible_files(root);
    const auto remove_heart_rate = [&] { std::filesystem::remove(root / "fields/heart_rate.yaml"); };
    const auto add_cadence = [&] {
        dir.field({.id = 3, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
    };
    struct Case {
        const char* what;
        bool field;  // a field addition, after the pulse table was saved; else the pulse table's save
        int placements;
        std::function<void()> edit;
        bool stands;
    };
    const std::vector<Case> cases = {
        {"a save, a field its table uses removed", false, 3, remove_heart_rate, false},
        {"a save, another field added", false, 3, add_cadence, true},
        {"an addition, a field a table uses removed", true, 2, remove_heart_rate, false},
    };
    for (const Case& c : cases) {
        for (int at = 1; at <= c.placements; ++at) {
            const std::string what = std::string(c.what) + ", after placement " + std::to_string(at);
            if (c.field) {
                auto saved = api_save(*studio, writes, TableYaml{pulse, false});
                ASSERT_TRUE(saved && member_of(*saved, "ok") == json::Value(true)) << what;
            }
            const auto before = visible_files(root);
            int placed = 0;
            writes.placed = [&] {
                if (++placed == at) c.edit();
            };
            auto answer = c.field ? api_field(*studio, writes, twist_field("torque"))
                                  : api_save(*studio, writes, TableYaml{pulse, false});
            writes.placed = {};
            EXPECT_EQ(placed, c.placements) << what;
            EXPECT_FALSE(registry::has_write_journal(root)) << what;
            const auto files = visible_files(root);
            if (c.stands) {
                ASSERT_TRUE(answer) << what << ": " << answer.error();
                EXPECT_EQ(member_of(*answer, "ok"), json::Value(true)) << what;
                expect_registry_passes();
            } else {
                EXPECT_EQ(answer,
                          std::unexpected(std::string("The registry changed during the save; nothing was written.")))
                    << what;
                // What the change wrote is gone; the hand edit stays.
                auto expected = before;
                expected.erase("fields/heart_rate.yaml");
                EXPECT_EQ(files, expected) << what;
            }
            movra::test::restore_files(root, base);
        }
    }
}

// The same capture twice is one piece of evidence: replacing a table with the capture it already
// has adds no copy; a capture that differs by one packet is added.
TEST_F(RegistryWriters, TheSameCaptureIsKeptOnce) {
    make();
    open_bike(*studio);
    const auto captures_of_bike = [&] {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : visible_files(dir.root()))
            if (name.starts_with("tables/bike.") && name.ends_with(".capture.jsonl")) names.push_back(name);
        return names;
    };
    auto first = api_save(*studio, writes, TableYaml{bike_table(), false});
    ASSERT_TRUE(first && member_of(*first, "ok") == json::Value(true))
        << (first ? json::to_text(*first) : first.error());
    for (const std::string& text : {bike_table(), "# again\n" + bike_table()}) {
        auto again = api_save(*studio, writes, TableYaml{text, true});
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(member_of(*again, "ok"), json::Value(true)) << json::to_text(*again);
        EXPECT_EQ(member_of(*again, "capture"), member_of(*first, "capture"));
        EXPECT_EQ(captures_of_bike(), std::vector<std::string>{"tables/bike.capture.jsonl"});
        EXPECT_EQ(visible_files(dir.root()).at("tables/bike.yaml"), as_written(text));
    }
    studio->act([](Session& session, Outbox& out) {
        ASSERT_TRUE(session.record_line(::movra::test::adv(700, "59009600"), out.events));
    });
    auto more = api_save(*studio, writes, TableYaml{bike_table(), true});
    ASSERT_TRUE(more && member_of(*more, "ok") == json::Value(true)) << (more ? json::to_text(*more) : more.error());
    EXPECT_NE(member_of(*more, "capture"), member_of(*first, "capture"));
    EXPECT_EQ(captures_of_bike().size(), 2u);
    expect_registry_passes();
}

// A cut save that cannot be undone (here one that names a folder) refuses every write with its
// message, and nothing is written until it is dealt with.
TEST_F(RegistryWriters, ACutSaveThatCannotBeUndoneRefusesEveryWrite) {
    make();
    open_bike(*studio);
    std::filesystem::create_directory(dir.root() / "tables/sub");
    dir.write(".movra-write.journal", "movra-write-journal 1\nnew tables/sub\n");
    const auto before = visible_files(dir.root());
    const std::string message = (dir.root() / ".movra-write.journal").string() +
                                ": a save was cut here and is not undone: " + (dir.root() / "tables/sub").string() +
                                " is not a regular file";
    EXPECT_EQ(api_save(*studio, writes, TableYaml{bike_table(), false}), std::unexpected(message));
    EXPECT_EQ(api_field(*studio, writes, twist_field("torque")), std::unexpected(message));
    EXPECT_EQ(visible_files(dir.root()), before);
    EXPECT_TRUE(registry::has_write_journal(dir.root()));
}

}  // namespace
}  // namespace movra::studio::test
