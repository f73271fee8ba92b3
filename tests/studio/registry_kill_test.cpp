// A save or a field addition killed at any moment leaves a registry that loads, passes its
// evidence check and holds every file either as it was or as the change wrote it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "registry/evidence.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/new_field.hpp"
#include "studio_fixture.hpp"
#include "support/capture_packets.hpp"
#include "text/file.hpp"

namespace movra::studio::test {
namespace {

using ::movra::test::adv;
using Files = std::map<std::string, std::string>;

Files registry_files(const std::filesystem::path& root) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || text::is_temporary_name(entry.path().filename().native())) continue;
        files[entry.path().lexically_relative(root).generic_string()] = text::read_file(entry.path()).value();
    }
    return files;
}

class RegistryKill : public StudioTest {
protected:
    // A chosen broadcast device with many adverts, so that a save writes a large capture.
    void open_bike() {
        choose("dev", false, "0059");
        studio->act([](Session& session, Outbox&) {
            for (int i = 0; i < 4000; ++i) ASSERT_TRUE(session.record_line(adv(100 + i, i % 2 ? "59009600" : "5900c800")));
        });
    }

    // Runs `change` in a child killed after `delay` (or let finish), and waits for it.
    template <class Change>
    void run_killed(std::chrono::microseconds delay, bool kill_it, Change change) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            change();
            ::_exit(0);
        }
        if (kill_it) {
            std::this_thread::sleep_for(delay);  // the random moment of the crash, not a wait for an event
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }

    // The registry loads and passes; every file is as before or as after (a file the change adds
    // is absent or whole), and no file of before is lost.
    void expect_sound(const Files& before, const Files& after, const std::string& what) {
        auto loaded = load_registry_or_error(dir.root());
        ASSERT_TRUE(loaded) << what << ": " << loaded.error();
        const registry::EvidenceReport evidence = registry::check_registry_evidence(dir.root());
        ASSERT_TRUE(evidence.problems.empty()) << what << ": " << evidence.problems.front();
        const Files now = registry_files(dir.root());
        for (const auto& [name, bytes] : before) {
            auto it = now.find(name);
            ASSERT_NE(it, now.end()) << what << ": " << name << " was lost";
            auto later = after.find(name);
            EXPECT_TRUE(it->second == bytes || (later != after.end() && it->second == later->second))
                << what << ": " << name << " is neither as before nor as after";
        }
        for (const auto& [name, bytes] : now) {
            if (before.contains(name)) continue;
            auto later = after.find(name);
            ASSERT_NE(later, after.end()) << what << ": " << name << " appeared";
            EXPECT_EQ(bytes, later->second) << what << ": " << name << " is cut off";
        }
    }

    RegistryWrites writes;
};

TEST_F(RegistryKill, SavesAndFieldAdditionsKilledAtRandomMomentsLeaveASoundRegistry) {
    make();
    open_bike();
    std::mt19937 random(29);
    const std::string doubled = bike_table().substr(0, bike_table().find("u16le[0]")) + "u16le[0] * 2\n";

    // One save run to its end gives the time a change takes and the state after it.
    auto timed = [&](auto change) {
        const auto start = std::chrono::steady_clock::now();
        run_killed({}, false, change);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    };
    Files before = registry_files(dir.root());
    const auto took = timed([&] { (void)api_save(*studio, writes, TableYaml{bike_table(), false}); });
    ASSERT_NE(registry_files(dir.root()), before);
    // An earlier capture with a note that a doubled power no longer matches: the evidence check
    // refuses the doubled table, after the new capture was laid beside it.
    dir.write("tables/bike.earlier.capture.jsonl",
              R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]}
{"type":"packet","t":0,"kind":"adv","mfr":"59009600"}
{"type":"note","t":10,"text":"power=150","values":{"power":150.0}}
)");
    ASSERT_TRUE(registry::check_registry_evidence(dir.root()).problems.empty());
    std::uniform_int_distribution<long> moment(0, std::max<long>(took.count() * 3 / 2, 1000));

    for (int i = 0; i < 50; ++i) {
        // New tables, overwrites, and overwrites the evidence refuses.
        const int kind = i % 3;
        const std::string id = kind == 0 ? "bike" + std::to_string(i) : "bike";
        const std::string yaml = kind == 0 ? bike_table(id) : kind == 1 ? "# again\n" + bike_table() : doubled;
        before = registry_files(dir.root());
        // What a finished change writes, learned in a copy of the registry it is not let into.
        Files after = before;
        if (kind != 2) {
            after["tables/" + id + ".yaml"] = yaml;
            std::string content;
            for (const auto& line : lines()) capture::line_to_json_vec(content, line);
            const std::string stamp = studio->now_stamp();
            for (std::string name : {id + ".capture.jsonl", id + "." + stamp + ".capture.jsonl"})
                if (!before.contains("tables/" + name)) after["tables/" + name] = content;
            for (int n = 2; n < 60; ++n) after["tables/" + id + "." + stamp + "-" + std::to_string(n) + ".capture.jsonl"] = content;
        }
        run_killed(std::chrono::microseconds(moment(random)), true,
                   [&] { (void)api_save(*studio, writes, TableYaml{yaml, kind != 0}); });
        expect_sound(before, after, "save " + std::to_string(i));
    }
    for (int i = 0; i < 20; ++i) {
        NewField field{"torque" + std::to_string(i), "Torque " + std::to_string(i), "Nm", "decimal", 2, 0, 200,
                       "instantaneous", "Twist.", true};
        if (i % 4 == 3) field.min = 300;  // refused by the registry
        before = registry_files(dir.root());
        Files after = before;
        std::uint32_t id = 1;
        if (auto loaded = load_registry_or_error(dir.root()))
            for (const auto& f : loaded->bundle.fields) id = std::max(id, f.id + 1);
        if (i % 4 != 3) after["fields/" + field.key + ".yaml"] = field_file_text(field, id);
        run_killed(std::chrono::microseconds(moment(random) / 4), true, [&] { (void)api_field(*studio, writes, field); });
        expect_sound(before, after, "field " + std::to_string(i));
    }
    // A new start removes what killed writes left behind.
    make();
    for (const char* folder : {"fields", "tables"})
        for (const auto& entry : std::filesystem::directory_iterator(dir.root() / folder))
            EXPECT_FALSE(text::is_temporary_name(entry.path().filename().native())) << entry.path();
}

}  // namespace
}  // namespace movra::studio::test
