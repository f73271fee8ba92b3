/*
 * Checks the recordings API's helpers by feeding tables of cases through each free function and
 * comparing what comes back: the two sort comparators, path and name text, the check of uploaded
 * capture text, and the listing of recordings as JSON entries. The comparator tests sort real
 * vectors and also probe strictness directly, since a comparator that is not strict breaks
 * std::stable_sort. The last test writes files into three temporary folders, sets their
 * modification times, opens a demo fleet and compares each listed entry.
 */
#include "studio/api/recordings.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "studio/state/streams.hpp"
#include "support/temp_dir.hpp"

namespace movra::studio {
namespace {

namespace fs = std::filesystem;

TEST(Recordings, CaptureOrderNewestFirstUnreadableLastTiesKeepCollectedOrder) {
    // Scales seconds by a billion, so at(10) is 10000000000 and at(40) sorts newest.
    const auto at = [](int s) { return std::optional(std::int64_t{s} * 1000000000); };
    std::vector<CaptureFile> files = {
        {"a", "captures", at(10)},       {"gone", "captures", std::nullopt}, {"b", "captures", at(30)},
        {"c", "registry", at(40)},       {"d", "registry", at(10)},          {"vanished", "registry", std::nullopt},
    };
    // A stable sort is needed because a and d tie at at(10), and the two timeless files tie too;
    // each pair stays in the order collected. Place does not count: c from the registry, at 40,
    // still comes before b from captures, at 30.
    std::stable_sort(files.begin(), files.end(), capture_order);
    std::vector<std::string> order;
    for (const auto& f : files) order.push_back(f.path.string());
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "d", "gone", "vanished"}));
    // Strict: a file is never before itself, and neither of two timeless files before the other.
    EXPECT_FALSE(capture_order(files[0], files[0]));
    // After the sort, index 4 is gone and index 5 is vanished, both without a time, so both
    // directions must be false for them to count as equal.
    EXPECT_FALSE(capture_order(files[4], files[5]));
    EXPECT_FALSE(capture_order(files[5], files[4]));
}

TEST(Recordings, SourceOrderAdvFirstThenMorePacketsTiesKept) {
    struct Case {
        std::pair<std::string, std::uint64_t> a, b;
        bool before;
    } cases[] = {
        {{"adv", 1}, {"2a63", 50}, true},   {{"2a63", 50}, {"adv", 1}, false}, {{"2a37", 41}, {"2a36", 40}, true},
        {{"2a36", 40}, {"2a37", 40}, false}, {{"2a37", 40}, {"2a36", 40}, false},
    };
    // adv comes first even against 50 packets; otherwise more packets comes first, so 41 beats 40;
    // at equal counts both directions are false.
    for (const Case& c : cases) EXPECT_EQ(source_order(c.a, c.b), c.before) << c.a.first << " " << c.b.first;
}

TEST(Recordings, RelativePathText) {
    struct Case {
        fs::path base, path;
        std::string text;
    } cases[] = {
        {"/data/registry", "/data/registry/tables/bike.yaml", "registry/tables/bike.yaml"},
        {"/data/registry/", "/data/registry/captures/x.capture.jsonl", "registry/captures/x.capture.jsonl"},
        {"/data/registry", "/elsewhere/bike.yaml", "/elsewhere/bike.yaml"},
        {"registry", "registry/tables/bike.yaml", "registry/tables/bike.yaml"},
    };
    // The text starts at the base folder's own name, with or without a trailing slash; a path
    // outside the base comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(relative_path_text(c.base, c.path), c.text) << c.path;
}

TEST(Recordings, UploadStemDropsEverySuffixThenSlugs) {
    struct Case {
        std::string name, stem;
    } cases[] = {
        {"My Ride.capture.jsonl", "my-ride"}, {"", "device"},          {".capture.jsonl", "device"},
        {"x.jsonl.jsonl", "x"},               {"a.capture.capture", "a"}, {"b.jsonl.capture", "b-jsonl"},
    };
    // The order of suffixes matters: b.jsonl.capture keeps its inner jsonl, which is slugged to
    // b-jsonl. A name that is nothing but suffixes, or is empty, becomes device.
    for (const Case& c : cases) EXPECT_EQ(upload_stem(c.name), c.stem) << c.name;
}

TEST(Recordings, RecordingNamesThatCouldLeaveTheFolderOrBreakTheHeaderAreRefused) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"ride.capture.jsonl", true},   {"My Ride-2.capture.jsonl", true}, {"", false},
        {"a..capture.jsonl", false},    {"sub/x.capture.jsonl", false},    {"sub\\x.capture.jsonl", false},
        {"x.jsonl", false},             {"X.CAPTURE.JSONL", false},        {"a\"b.capture.jsonl", false},
        {"a\r\nb.capture.jsonl", false}, {std::string("a\0b.capture.jsonl", 17), false},
    };
    // Only a name ending in lowercase .capture.jsonl passes. The last case gives the length 17 so
    // that the NUL byte stays inside the string.
    for (const Case& c : cases) EXPECT_EQ(is_recording_name(c.name), c.ok) << c.name;
}

constexpr std::string_view HEADER =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-01-01T00:00:00Z","device":{}})";
constexpr std::string_view NOTE = R"({"type":"note","t":5,"text":"power=150","values":{"power":150}})";

TEST(Recordings, UploadTextCheckedLineByLine) {
    const std::string h(HEADER), n(NOTE);
    struct Case {
        std::string text;
        std::string error;  // a prefix; empty when the text is a capture
    } cases[] = {
        {h + "\n" + n + "\n", ""},
        {h + "\r\n\r\n" + n, ""},
        {"\n  \n" + h, ""},
        {"", "the first line is not a capture header"},
        {"\n\n", "the first line is not a capture header"},
        {n + "\n" + h, "the first line is not a capture header"},
        {h + "\n\n{\"type\":\"note\",", "line 3: "},
        {h + "\n" + n + "\n" + n + "\nnot json\n", "line 4: "},
        {R"({"type":"header","format":"other","version":1,"tool":"t","host":"h","started":"s","device":{}})",
         "not a capture this tool reads (other version 1)"},
        {R"({"type":"header","format":"movra-capture","version":2,"tool":"t","host":"h","started":"s","device":{}})",
         "not a capture this tool reads (movra-capture version 2)"},
    };
    for (const Case& c : cases) {
        auto checked = check_capture_text(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.text << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.text;
            EXPECT_TRUE(checked.error().starts_with(c.error)) << checked.error();
        }
    }
}

// Ends in a newline so that body lines can be appended straight after it.
constexpr std::string_view DEMO_HEADER =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-11-29T08:00:00Z","device":{"name":"K"}})"
    "\n";

// Every recording says how many noted values stand in it: the person's own (a withdrawn note and
// the line that withdrew it count for nothing, packets for nothing) as the demo's.
TEST(Recordings, EveryRecordingIsListedWithItsNotedValuesTheDemosAfterThePersonsOwn) {
    movra::test::TempDir captures("movra-captures");
    movra::test::TempDir registry("movra-registry");
    movra::test::TempDir folder("movra-demo");
    captures.write("mine.capture.jsonl",
                   std::string(DEMO_HEADER) +
                       R"({"type":"packet","t":500,"kind":"adv","mfr":"ffff01"})" "\n"
                       R"({"type":"note","t":1000,"text":"n","values":{"power":1.0,"cadence":2.0}})" "\n"
                       R"({"type":"note","t":2000,"text":"m","values":{"power":3.0}})" "\n"
                       R"({"type":"note","t":2500,"text":"WITHDRAWN: m","withdraws":2000})" "\n");
    const auto stamp = std::filesystem::file_time_type::clock::now();
    // The registry file is set an hour older, so the person's recording lists before it.
    std::filesystem::last_write_time(captures.root() / "mine.capture.jsonl", stamp);
    registry.write("tables/k.capture.jsonl", std::string(DEMO_HEADER));
    std::filesystem::last_write_time(registry.root() / "tables/k.capture.jsonl", stamp - std::chrono::hours(1));
    folder.write("ride.capture.jsonl", std::string(DEMO_HEADER) + R"({"type":"note","t":1000,"text":"n","values":{"power":1.0}})" "\n");
    auto fleet = DemoFleet::open(folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    std::vector<std::string> entries;
    // The demo fleet is passed as a pointer; without it, as on the last line, only the two
    // recordings of the person are listed.
    for (const CaptureFile& file : list_recordings(captures.root(), registry.root(), &*fleet)) {
        json::Value entry = capture_entry_json(file);
        // A UTF-8 path opens as it is shown.
        EXPECT_EQ(*entry.as_object().find("capture"), *entry.as_object().find("path"));
        // The temporary folders differ from run to run, so both path fields are blanked before
        // comparing.
        entry.as_object().set("capture", "");
        entry.as_object().set("path", "");
        entries.push_back(json::to_text(entry));
    }
    // notes counts values, not note lines: mine has power and cadence from n, while m's power is
    // withdrawn and neither the withdrawal line nor the packet counts, giving 2. Even a
    // header-only file shows kb 1.
    EXPECT_EQ(entries, (std::vector<std::string>{
                           R"({"capture":"","device":"K","kb":1,"name":"mine.capture.jsonl","notes":2,"path":"","place":"captures"})",
                           R"({"capture":"","device":"K","kb":1,"name":"k.capture.jsonl","notes":0,"path":"","place":"registry"})",
                           R"({"capture":"","device":"K","kb":1,"name":"ride.capture.jsonl","notes":1,"path":"","place":"demo"})"}));
    EXPECT_EQ(list_recordings(captures.root(), registry.root()).size(), 2u);
}

}  // namespace
}  // namespace movra::studio
