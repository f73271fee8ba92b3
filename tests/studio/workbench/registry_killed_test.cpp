// A save or a field addition killed at any moment leaves, once the next start has put right what
// it cut, a registry that loads, passes its evidence check and holds exactly what it held before
// the change or what the whole change writes.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "registry/evidence.hpp"
#include "registry/write_journal.hpp"
#include "studio/api/routes_registry.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/new_field.hpp"
#include "support/studio_fixture.hpp"
#include "support/capture_packets.hpp"
#include "support/fork_child.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::studio::test {
namespace {

using ::movra::test::adv;
using ::movra::test::Files;
using ::movra::test::visible_files;

// An earlier capture of the bike with a note that a doubled power no longer matches: the
// evidence check refuses the doubled table after the new capture was laid beside it.
constexpr std::string_view EARLIER_CAPTURE =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]}
{"type":"packet","t":0,"kind":"adv","mfr":"59009600"}
{"type":"note","t":10,"text":"power=150","values":{"power":150.0}}
)";

// Enough adverts that writing the capture takes a while to be killed in, few enough that each
// change's check (which replays every capture of its table) stays short.
constexpr int ADVERTS = 400;
// Random moments per change, beside the moments right after each placement.
constexpr int RANDOM_MOMENTS = 8;

// The bike's table for the device of another company ("005a"), so that each table decodes only
// its own device's adverts.
std::string table_of(const std::string& id, const std::string& company) {
    std::string text = bike_table(id);
    text.replace(text.find("0x0059"), 6, "0x" + company);
    return text;
}

class RegistryKill : public StudioTest {
protected:
    RegistryKill() {
        dir.table("bike", bike_table());
        dir.write("tables/bike.earlier.capture.jsonl", EARLIER_CAPTURE);
        // A draft with no evidence: an overwrite cut between its table and its capture would
        // leave a table that is no draft and has no evidence.
        std::string sketch = table_of("sketch", "005b");
        sketch.replace(sketch.find("experimental"), 12, "draft");
        dir.table("sketch", sketch);
    }

    // A chosen broadcast device of `company` with many adverts, so that a save writes a large
    // capture. Its header is the same at every start, so that each save writes the same capture.
    void open_device(const std::string& company) {
        choose("dev", false, company);
        studio->act([&](Session& session, Outbox& out) {
            std::get<capture::Header>(session.source->lines.front()).started = "2025-03-07T14:05:09Z";
            const std::string prefix = company.substr(2) + company.substr(0, 2);
            for (int i = 0; i < ADVERTS; ++i)
                ASSERT_TRUE(session.record_line(adv(100 + i, prefix + (i % 2 ? "9600" : "c800")), out.events));
        });
    }

    // The next start: a new studio over the registry, which undoes a cut change first.
    void restart() { make(); }

    // Runs `change` in a child, killed after the `kill_after`th placement (its journal included),
    // or after `delay` when `kill_after` is 0, or let finish when `delay` is none. The child's
    // wait status goes to `status`.
    void run(int& status, const std::function<void(RegistryWrites&)>& change, int kill_after,
             std::optional<std::chrono::microseconds> delay) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RegistryWrites writes;
            int placed = 0;
            writes.placed = [&] {
                if (++placed == kill_after) ::raise(SIGKILL);
            };
            change(writes);
            ::_exit(0);
        }
        if (kill_after == 0 && delay) {
            std::this_thread::sleep_for(*delay);  // the random moment of the crash, not a wait for an event
            ::kill(child, SIGKILL);
        }
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }

    // After the next start the registry loads and passes, and holds exactly `before` or `after`.
    void expect_whole_or_absent(const Files& before, const Files& after, const std::string& what) {
        restart();
        auto loaded = load_registry_or_error(dir.root());
        ASSERT_TRUE(loaded) << what << ": " << loaded.error();
        const registry::EvidenceReport evidence = registry::check_registry_evidence(dir.root());
        ASSERT_TRUE(evidence.problems.empty()) << what << ": " << evidence.problems.front();
        EXPECT_FALSE(registry::has_write_journal(dir.root())) << what;
        for (const char* folder : {"fields", "tables"})
            for (const auto& entry : std::filesystem::directory_iterator(dir.root() / folder))
                EXPECT_FALSE(os::is_temporary_name(entry.path().filename().native())) << what << ": " << entry.path();
        const Files now = visible_files(dir.root());
        std::string differs;
        for (const auto& [name, bytes] : now)
            if (!before.contains(name) || before.at(name) != bytes) differs += " " + name;
        for (const auto& [name, bytes] : before)
            if (!now.contains(name)) differs += " -" + name;
        EXPECT_TRUE(now == before || now == after) << what << ": neither as before nor as after the change:" << differs;
    }
};

TEST_F(RegistryKill, SavesAndFieldAdditionsKilledAtAnyMomentAreWholeOrAbsent) {
    make();
    std::string doubled = bike_table();
    doubled.replace(doubled.find("u16le[0]"), 8, "u16le[0] * 2");
    NewField torque{"torque", "Torque", "Nm", "decimal", 2, 0, 200, "instantaneous", "Twist.", true};
    NewField inverted = torque;
    inverted.min = 300;  // refused by the registry

    struct Change {
        std::string what;
        int placements;  // the journal and the files of a change that is let finish
        std::function<void(RegistryWrites&)> run;
    };
    const auto save = [this](std::string yaml, bool overwrite, std::string company) {
        return [this, yaml, overwrite, company](RegistryWrites& writes) {
            open_device(company);
            (void)api_save(*studio, writes, TableYaml{yaml, overwrite});
        };
    };
    const auto add = [this](NewField field) {
        return [this, field](RegistryWrites& writes) { (void)api_field(*studio, writes, field); };
    };
    const std::vector<Change> changes = {
        {"a new table", 3, save(table_of("fresh", "005a"), false, "005a")},
        {"an overwrite", 3, save("# again\n" + bike_table(), true, "0059")},
        {"an overwrite of a draft without evidence", 3, save(table_of("sketch", "005b"), true, "005b")},
        {"an overwrite the evidence refuses", 0, save(doubled, true, "0059")},
        {"a new field", 2, add(torque)},
        {"a field the registry refuses", 0, add(inverted)},
    };
    std::mt19937 random(29);
    const Files before = visible_files(dir.root());
    for (const Change& change : changes) {
        // Let finish, it gives what the whole change writes and the time it takes.
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        run(status, change.run, 0, std::nullopt);
        ASSERT_TRUE(WIFEXITED(status)) << change.what;
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const Files after = visible_files(dir.root());
        EXPECT_EQ(after != before, change.placements > 0) << change.what;
        movra::test::restore_files(dir.root(), before);
        restart();

        // Right after each placement: the journal, then each file.
        for (int k = 1; k <= change.placements; ++k) {
            run(status, change.run, k, std::nullopt);
            ASSERT_TRUE(WIFSIGNALED(status)) << change.what << ": no placement " << k;
            expect_whole_or_absent(before, after, change.what + ", killed after placement " + std::to_string(k));
            movra::test::restore_files(dir.root(), before);
        }
        std::uniform_int_distribution<long> moment(0, std::max<long>(took.count() * 3 / 2, 1000));
        for (int i = 0; i < RANDOM_MOMENTS; ++i) {
            const long at = moment(random);
            run(status, change.run, 0, std::chrono::microseconds(at));
            expect_whole_or_absent(before, after, change.what + ", killed at " + std::to_string(at) + " us");
            movra::test::restore_files(dir.root(), before);
        }
    }
}

}  // namespace
}  // namespace movra::studio::test
