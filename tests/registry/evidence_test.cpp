// The registry evidence check over registry folders written for each test: vectors that pass and
// fail, captures read and unreadable, drafts, tables without evidence, and which files belong to
// which table.

#include "registry/evidence.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "support/capture_packets.hpp"
#include "support/registry_dir.hpp"
#include "os/file.hpp"

namespace movra::registry {
namespace {

using ::movra::test::adv;

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using Texts = std::vector<std::string>;

// A broadcast table of one company whose power is the first u16 of the payload.
std::string table_text(const std::string& id, const std::string& company, const std::string& status = "experimental") {
    // The two company bytes open the manufacturer data and are not part of the payload. So '5900
    // 9600' matches company 0x0059, and power reads 96 00 as u16le 0x0096 = 150.
    return "id: " + id + "\nname: " + id + "\nreader: broadcast\nversion: 1\nstatus: " + status +
           "\nprovenance: measured on the bench\nverified_on:\n  - Bench bike fw 1\nmatch:\n  - manufacturer_id: " + company +
           "\nstale_after_ms: 5000\nfields:\n  power: u16le[0]\n";
}

// A registry of the fields power and cadence and the table bike (company 0x59); tests add files.
class Evidence : public testing::Test {
protected:
    // field({}) takes the helper's default field, and cadence is given in full with id 2. The
    // table bike matches the first two bytes 59 00 of the vectors and captures below.
    Evidence() {
        dir.field({});
        dir.field({.id = 2, .key = "cadence", .name = "Cadence", .unit = "rpm", .max = "250"});
        dir.table("bike", table_text("bike", "0x0059"));
    }

    // A capture file of the given lines after a header.
    fs::path capture(const std::string& file, const std::vector<capture::Line>& lines) const {
        std::string text;
        capture::line_to_json_vec(text, capture::make_header({}));
        for (const auto& line : lines) capture::line_to_json_vec(text, line);
        // Written under tables/ with a name starting with the table id and a dot, so the check
        // assigns it to that table.
        return dir.write("tables/" + file, text);
    }

    // Reads the whole folder again on each call, so a loop can rewrite a file and check once more.
    EvidenceReport check() const { return check_registry_evidence(dir.root()); }

    // gtest makes a new fixture for each test, so every test starts from these three files alone.
    test::RegistryDir dir;
};

TEST_F(Evidence, ARegistryWithoutTables) {
    // With no table, nothing needs evidence, so there is only the count line.
    fs::remove(dir.root() / "tables" / "bike.yaml");
    const EvidenceReport report = check();
    EXPECT_THAT(report.lines, ElementsAre("2 fields, 0 tables"));
    EXPECT_THAT(report.problems, IsEmpty());
}

TEST_F(Evidence, ARegistryThatDoesNotLoadGivesTheLoadersProblemsAlone) {
    // An unknown key makes loading fail. The check then reports only that problem, with no lines,
    // not even bike's missing evidence.
    dir.table("broken", table_text("broken", "0x005a") + "extra: 1\n");
    const EvidenceReport report = check();
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_THAT(report.problems[0], testing::StartsWith("tables/broken.yaml: unknown field `extra`"));
    EXPECT_THAT(report.lines, IsEmpty());
}

TEST_F(Evidence, VectorsThatPass) {
    // 59 00 64 00 decodes power 0x64 = 100. It passes against 100.0000005 because the gap is
    // within a millionth. Company 5a00 matches no table, so 'none' holds. The first vector uses
    // the map form and the second uses the list form [source_id, fields].
    dir.write("tables/bike.vectors.yaml",
              "- name: steady\n  manufacturer_data: '5900 9600'\n"
              "  expect: {source_id: 'bike:vector', fields: {power: 150}, absent: [cadence]}\n"
              "- name: within a millionth\n  manufacturer_data: '59006400'\n"
              "  expect: ['bike:vector', {power: 100.0000005}]\n"
              "- name: another company\n  manufacturer_data: '5a00 9600'\n  expect: none\n");
    const EvidenceReport report = check();
    EXPECT_THAT(report.problems, IsEmpty());
    // Vectors alone give a note, not a problem: a table needs evidence, and real captures are
    // asked for only as a note.
    EXPECT_THAT(report.lines,
                ElementsAre("2 fields, 1 tables", "bike.vectors.yaml: 3 vectors", "note: table bike has no real capture yet"));
}

TEST_F(Evidence, VectorsThatFailEachWay) {
    // The draft table other matches company 0x005a, so a vector for 5a00 is decoded but by the
    // wrong table.
    dir.table("other", table_text("other", "0x005a", "draft"));
    dir.write("tables/bike.vectors.yaml",
              "- name: odd\n  manufacturer_data: '590'\n  expect: none\n"
              "- name: decodes\n  manufacturer_data: '59009600'\n  expect: none\n"
              "- name: word\n  manufacturer_data: ''\n  expect: nothing\n"
              "- name: silent\n  manufacturer_data: '5b009600'\n  expect: [bike:vector]\n"
              "- name: other table\n  manufacturer_data: '5a009600'\n  expect: [bike:vector]\n"
              "- name: wrong id\n  manufacturer_data: '59009600'\n  expect: [bike:one]\n"
              "- name: values\n  device_name: Bike\n  manufacturer_data: '59006400'\n"
              "  expect: {source_id: bike:vector, fields: {power: 100.000002, cadence: 80}, absent: [cadence, power]}\n");
    const EvidenceReport report = check();
    // 'other table' gives two problems, one for the table that decoded it and one for its source
    // id. 'values' gives three: 100 against 100.000002 is off by 2e-6, beyond a millionth, and
    // cadence is both expected and listed absent.
    EXPECT_THAT(report.problems,
                ElementsAre("bike.vectors.yaml: 'odd': hex with an odd number of digits",
                            "bike.vectors.yaml: 'decodes': expected no values, but bike:vector decoded it",
                            "bike.vectors.yaml: 'word': expect must be 'none' or a list of values",
                            "bike.vectors.yaml: 'silent': nothing was decoded",
                            "bike.vectors.yaml: 'other table': decoded by other:vector, not by table bike",
                            "bike.vectors.yaml: 'other table': source is other:vector, expected bike:vector",
                            "bike.vectors.yaml: 'wrong id': source is bike:vector, expected bike:one",
                            "bike.vectors.yaml: 'values': cadence is missing, expected 80",
                            "bike.vectors.yaml: 'values': power is 100, expected 100.000002",
                            "bike.vectors.yaml: 'values': power should be absent but is 100"));
    // All seven vectors are counted although each fails. The draft needs no evidence, so it gets a
    // line rather than a problem.
    EXPECT_THAT(report.lines,
                ElementsAre("2 fields, 2 tables", "bike.vectors.yaml: 7 vectors", "note: table bike has no real capture yet",
                            "draft: table other is not verified by its owner yet (it is left out of the bundle apps get)"));
}

TEST_F(Evidence, EachVectorGetsAFreshCore) {
    // A rate needs two payloads of one source: a core that had heard the first vector would give the
    // second a cadence.
    dir.table("crank",
              "id: crank\nname: Crank\nreader: broadcast\nversion: 1\nstatus: experimental\n"
              "provenance: measured on the bench\nverified_on:\n  - Bench crank fw 1\nmatch:\n  - manufacturer_id: 0x005a\n"
              "stale_after_ms: 5000\nfields:\n  power: u16le[0]\n  cadence:\n    value: rate * 60\n    rate:\n"
              "      count: u16le[2]\n      time: u16le[4]\n      count_wrap: 65536\n      time_wrap: 65536\n"
              "      time_unit: 1/1024\n");
    // The payload is 96 00 01 00 00 04, then 96 00 02 00 00 08. Count goes 1 to 2 while time goes
    // 1024 to 2048 units of 1/1024 s. With one shared core the second vector would get 1 count per
    // 1 s × 60 = 60 rpm, not an absent cadence.
    dir.write("tables/crank.vectors.yaml",
              "- name: first\n  manufacturer_data: '5a00 9600 0100 0004'\n"
              "  expect: {source_id: 'crank:vector', fields: {power: 150}, absent: [cadence]}\n"
              "- name: second\n  manufacturer_data: '5a00 9600 0200 0008'\n"
              "  expect: {source_id: 'crank:vector', fields: {power: 150}, absent: [cadence]}\n");
    dir.write("tables/bike.vectors.yaml", "- name: steady\n  manufacturer_data: '5900 9600'\n  expect: [bike:vector]\n");
    const EvidenceReport report = check();
    EXPECT_THAT(report.problems, IsEmpty());
    EXPECT_THAT(report.lines, ElementsAre("2 fields, 2 tables", "bike.vectors.yaml: 1 vectors",
                                          "note: table bike has no real capture yet", "crank.vectors.yaml: 2 vectors",
                                          "note: table crank has no real capture yet"));
}

TEST_F(Evidence, VectorFilesThatCannotBeReadCountNoVectors) {
    struct Case {
        const char* what;
        std::string text;
        std::string problem;
    };
    const Case cases[] = {
        {"empty", "", "bike.vectors.yaml: EOF while parsing a value"},
        {"an empty list", "[]\n", ""},
        {"a vector without expect", "- name: a\n  manufacturer_data: ''\n",
         "bike.vectors.yaml: [0]: missing field `expect` at line 1 column 3"},
        {"not UTF-8", "- name: \xff\n", "bike.vectors.yaml: stream did not contain valid UTF-8"},
    };
    const std::string no_evidence =
        "table bike: no capture and no vectors — every table ships with evidence (or is marked `status: draft`)";
    // The same file is rewritten for each case, so no case sees text left by another.
    for (const auto& c : cases) {
        dir.write("tables/bike.vectors.yaml", c.text);
        const EvidenceReport report = check();
        Texts problems;
        // The empty list reads without error, but its zero vectors are still no evidence, so only
        // the no-evidence problem follows.
        if (!c.problem.empty()) problems.push_back(c.problem);
        problems.push_back(no_evidence);
        EXPECT_EQ(report.problems, problems) << c.what;
        // A file that cannot be read still has its line, showing 0 vectors.
        EXPECT_THAT(report.lines, ElementsAre("2 fields, 1 tables", "bike.vectors.yaml: 0 vectors")) << c.what;
    }
}

TEST_F(Evidence, CapturesAreCheckedAgainstTheirTable) {
    dir.table("other", table_text("other", "0x005a"));
    // An empty vectors file is counted as a vector file but is no evidence, hence the problem for
    // table other.
    dir.write("tables/other.vectors.yaml", "[]\n");
    dir.write("tables/bike.vectors.yaml", "- {name: a, manufacturer_data: '59009600', expect: [bike:vector]}\n");
    // 59009700 decodes 0x97 = 151. The note at 1500 ms is counted as a noted value but is neither
    // confirmed nor a problem.
    capture("bike.capture.jsonl", {adv(0, "59009600"), adv(1000, "59009700"),
                                   capture::Note{1500, "power=150", {{"power", 150}}}});
    // It belongs to bike by its name, yet its 5a00 packet is decoded by other. The note at 500 ms
    // is shown as 0 s and contradicts the 150 decoded.
    capture("bike.road.capture.jsonl", {adv(0, "5a009600"), capture::Note{500, "power=200", {{"power", 200}}}});
    const EvidenceReport report = check();
    EXPECT_THAT(report.problems,
                ElementsAre("bike.road.capture.jsonl: decoded by other:capture, not by table bike",
                            "bike.road.capture.jsonl: at 0 s the rider noted power=200, the table decodes 150",
                            "table other: no capture and no vectors — every table ships with evidence (or is marked "
                            "`status: draft`)"));
    EXPECT_THAT(report.lines,
                ElementsAre("2 fields, 2 tables", "bike.vectors.yaml: 1 vectors",
                            "bike.capture.jsonl: 2 packets in 0.0 min (80/min, longest gap 1.0 s), 2 decoded (100 %), "
                            "1 noted values, 0 confirmed, 0 marked wrong",
                            "bike.road.capture.jsonl: 1 packets in 0.0 min (60/min, longest gap 0.0 s), 1 decoded "
                            "(100 %), 1 noted values, 0 confirmed, 0 marked wrong",
                            "other.vectors.yaml: 0 vectors"));
    // What was checked, for the summary of `movra-studio check`.
    EXPECT_EQ(report.tables, 2u);
    // Both capture files are counted, although one of them decodes only under another table.
    EXPECT_EQ(report.captures, 2u);
    EXPECT_EQ(report.vector_files, 2u);
}

TEST_F(Evidence, AnUnreadableCaptureIsEvidenceWithTheReadersMessageAsItsProblem) {
    // The note line lacks its closing brace, so the reader refuses the file.
    const fs::path path = dir.write("tables/bike.capture.jsonl", "{\"type\":\"note\"\n");
    const EvidenceReport report = check();
    // Reads the file directly so that the expected text is the reader's own message and not a copy
    // of it.
    const std::string message = capture::read_capture(path).error();
    EXPECT_THAT(message, testing::StartsWith(path.string() + ": line 1: "));
    EXPECT_THAT(report.problems, ElementsAre(message));
    // A capture that cannot be read gives no line, and since the capture counts as evidence, bike
    // gets no no-evidence problem.
    EXPECT_THAT(report.lines, ElementsAre("2 fields, 1 tables"));
}

// No recorder writes into a registry, so a capture there is whole: a last line cut short (here a note
// that contradicts the table) is a problem naming the file and line, not a line left out, and so is a
// line longer than any capture line.
TEST_F(Evidence, ACutLastLineOrAnOverlongLineOfARegistryCaptureIsAProblem) {
    const std::string note = R"({"type":"note","t":500,"text":"power=200","values":{"power":200}})";
    struct Case {
        std::string last;
        std::string problem;  // after the path
    };
    const Case cases[] = {
        {note + "\n", "bike.capture.jsonl: at 0 s the rider noted power=200, the table decodes 150"},
        {note, "bike.capture.jsonl: at 0 s the rider noted power=200, the table decodes 150"},
        {note.substr(0, note.size() - 1), ": line 3: EOF while parsing an object at line 1 column 64"},
        {R"({"type":"note","t":500,"text":")" + std::string(capture::LINE_LIMIT, 'a') + "\"}\n",
         ": line 3: the line is longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        // Rewriting the capture at the start of each case drops whatever the previous case
        // appended.
        const fs::path path = capture("bike.capture.jsonl", {adv(0, "59009600")});
        std::ofstream(path, std::ios::app) << c.last;
        const EvidenceReport report = check();
        // Reader errors carry the full path, known only once the file is written. Check problems
        // start with the file name alone.
        const std::string expected = c.problem.starts_with(":") ? path.string() + c.problem : c.problem;
        EXPECT_THAT(report.problems, ElementsAre(expected)) << c.last.substr(0, 80);
    }
}

TEST_F(Evidence, ACaptureWithBadHexIsOneProblem) {
    // The second advert has one hex digit, and the whole capture becomes that one problem with no
    // line.
    capture("bike.capture.jsonl", {adv(0, "59009600"), adv(1000, "5")});
    const EvidenceReport report = check();
    EXPECT_THAT(report.problems, ElementsAre("bike.capture.jsonl: hex with an odd number of digits"));
    EXPECT_THAT(report.lines, ElementsAre("2 fields, 1 tables"));
}

TEST_F(Evidence, DraftsAndTablesWithoutEvidence) {
    dir.table("other", table_text("other", "0x005a", "draft"));
    dir.table("plain", table_text("plain", "0x005b"));
    // A draft's evidence is still checked.
    dir.write("tables/other.vectors.yaml", "- {name: a, manufacturer_data: '5a00', expect: none}\n");
    const EvidenceReport report = check();
    EXPECT_THAT(report.problems,
                ElementsAre("table bike: no capture and no vectors — every table ships with evidence (or is marked "
                            "`status: draft`)",
                            "other.vectors.yaml: 'a': expected no values, but other:vector decoded it",
                            "table plain: no capture and no vectors — every table ships with evidence (or is marked "
                            "`status: draft`)"));
    // bike has no evidence at all, so it gets neither a count line nor a note line.
    EXPECT_THAT(report.lines,
                ElementsAre("2 fields, 3 tables", "other.vectors.yaml: 1 vectors",
                            "draft: table other is not verified by its owner yet (it is left out of the bundle apps get)"));
}

TEST_F(Evidence, FilesBelongToATableByItsIdAndADot) {
    // Only names of the form id, a dot, anything, then the suffix belong to bike. bike-2 and bikes
    // have no dot after the id, .txt changes the suffix, and a.bike belongs to table a.
    for (const char* name : {"bike.vectors.yaml", "bike.road.vectors.yaml", "bike.Z.vectors.yaml", "bike-2.vectors.yaml",
                             "bikes.vectors.yaml", "bike.capture.jsonl", "bike.vectors.yaml.txt", "a.bike.vectors.yaml",
                             "bike.\xff.vectors.yaml", "sub/bike.x.vectors.yaml"})
        dir.write(std::string("tables/") + name, "[]\n");
    // A folder with a matching name is listed like a file.
    fs::create_directory(dir.root() / "tables" / "bike.folder.vectors.yaml");

    const auto names = [](const std::vector<fs::path>& paths) {
        Texts out;
        for (const auto& p : paths) out.push_back(p.filename().string());
        return out;
    };
    const auto folder = EvidenceFolder::list(dir.root() / "tables");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    // Sorted by bytes, so uppercase Z comes before lowercase names. The \xff name and the file in
    // sub/ are not listed.
    EXPECT_THAT(names(folder->files("bike", ".vectors.yaml")),
                ElementsAre("bike.Z.vectors.yaml", "bike.folder.vectors.yaml", "bike.road.vectors.yaml",
                            "bike.vectors.yaml"));
    EXPECT_THAT(names(folder->files("bike", ".capture.jsonl")), ElementsAre("bike.capture.jsonl"));
    EXPECT_THAT(folder->files("bikes", ".capture.jsonl"), IsEmpty());
    EXPECT_THAT(names(folder->files("a", ".vectors.yaml")), ElementsAre("a.bike.vectors.yaml"));
    // Entries are full paths inside the listed folder, not bare names.
    EXPECT_EQ(folder->files("bike", ".vectors.yaml").front(), dir.root() / "tables" / "bike.Z.vectors.yaml");
}

// A listing that cannot be made is that folder's system error, never an empty list that would let
// every table's evidence go unchecked. (A listing that breaks off partway takes the same path; no
// test can make a folder read fail halfway.)
TEST_F(Evidence, AFolderThatCannotBeListedIsItsSystemError) {
    // Makes the file that the second case then tries to list as a folder.
    dir.write("tables/bike.vectors.yaml", "[]\n");
    const struct {
        fs::path folder;
        std::string error;
    } cases[] = {
        {dir.root() / "missing", "/missing: No such file or directory (os error 2)"},
        {dir.root() / "tables" / "bike.vectors.yaml", "/tables/bike.vectors.yaml: Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        const auto folder = EvidenceFolder::list(c.folder);
        ASSERT_FALSE(folder.has_value()) << c.folder;
        // The message is the folder's displayed path followed by the system's text and error
        // number.
        EXPECT_EQ(folder.error(), os::display_path(dir.root()) + c.error);
    }
}

}  // namespace
}  // namespace movra::registry
