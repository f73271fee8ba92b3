/*
 * Exercises the studio's HTTP read routes against a real server on a loopback port. The ReadRoutes
 * fixture builds the studio through StudioTest, serves build_router over it, and sends each
 * request from a new client. Captures are written as JSON-lines text built from capture::Line
 * values and opened into the session. The tests then compare the exact bodies, headers and
 * statuses the routes return, and the files left in the captures and registry folders. The last
 * test holds a solve at a gate to show that the state route and added lines carry on while the
 * solve works on the lines it took.
 */
#include "studio/api/routes_source.hpp"
#include "studio/api/routes.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "capture/read.hpp"

#include "json/write.hpp"
#include "http/server.hpp"
#include "studio/workbench/solve.hpp"
#include "studio/api/recordings.hpp"
#include "support/studio_fixture.hpp"
#include "support/capture_packets.hpp"
#include "support/gate.hpp"
#include "support/http_client.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;
using movra::test::HttpClient;
using movra::test::HttpResponse;

// Appends each line's JSON to one string in the given order, giving the text of a capture file; an
// empty vector gives an empty string.
std::string capture_text(const std::vector<capture::Line>& lines) {
    std::string text;
    for (const auto& line : lines) capture::line_to_json_vec(text, line);
    return text;
}

// Builds a header line with the given device name and optional company. started and tool are fixed
// values so bodies and files compared byte for byte come out the same on every run.
capture::Line header(std::optional<std::string> company, std::string name = "Bike") {
    capture::Header h = capture::make_header({std::move(name), std::move(company), {}});
    h.started = "2025-12-12T00:00:00Z";
    h.tool = "movra studio test";
    return h;
}

using ::movra::test::adv;
using ::movra::test::notify;

// Wraps a Note line at time t carrying the note's text and its named values.
capture::Line note(std::uint64_t t, std::string text, std::map<std::string, double> values) {
    return capture::Note{t, std::move(text), std::move(values)};
}

// Adds a running HTTP server over the fixture's studio, plus helpers that send one request each
// and write-and-open capture files.
class ReadRoutes : public StudioTest {
protected:
    void SetUp() override {
        // make() has to run first: the router is built over the studio it sets up.
        make();
        // Port 0 lets the system pick a free port; server->port() reports the one chosen, and
        // every client connects there.
        auto started = http::Server::start(build_router(studio), {.port = 0});
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    // A failed request records a non-fatal failure and returns an empty HttpResponse, so later
    // checks on status or body fail visibly instead of stopping the test.
    HttpResponse get(std::string_view target) {
        HttpClient client(server->port());
        auto response = client.get(target);
        EXPECT_TRUE(response);
        return response.value_or(HttpResponse{});
    }
    HttpResponse post(std::string_view target, std::string_view body) {
        HttpClient client(server->port());
        auto response = client.post_json(target, body);
        EXPECT_TRUE(response);
        return response.value_or(HttpResponse{});
    }

    // Writes the lines as a capture file of the captures folder and opens it.
    fs::path open(const std::string& name, const std::vector<capture::Line>& lines) {
        // The path is returned so tests can compare it with the display paths the routes report.
        const fs::path path = captures.write(name, capture_text(lines));
        auto opened = studio->open_capture(path);
        EXPECT_TRUE(opened) << opened.error();
        return path;
    }

    // Owned by the fixture so it lives as long as the test; it serves the studio made in SetUp.
    std::unique_ptr<http::Server> server;
};

// A service told that the page must not ask the release feed says so in its state.
TEST_F(ReadRoutes, StateSaysWhenThePageMustNotAskTheReleaseFeed) {
    // A second studio over the same folders, clock and command sender, but with update_check off.
    // It gets its own server, so the fixture's server is unaffected.
    StudioOptions options{dir.root(), captures.root(), Clocks::system(), channel.first};
    options.update_check = false;
    auto quiet = Studio::create(std::move(options));
    auto started = http::Server::start(build_router(quiet), {.port = 0});
    ASSERT_TRUE(started) << started.error();
    HttpClient client((*started)->port());
    auto state = client.get("/api/state");
    ASSERT_TRUE(state);
    // Only a substring is checked: with nothing opened, session is null and update_check is false,
    // whatever the version string after it.
    EXPECT_NE(state->body.find(R"("session":null,"update_check":false,"version":)"), std::string::npos) << state->body;
}

TEST_F(ReadRoutes, StateWithoutSourceAndWithABrokenRegistry) {
    dir.table("bike", bike_table());
    std::string draft = bike_table("draft");
    // 20 is the length of "status: experimental", so exactly that line becomes "status: draft" and
    // the table is listed with draft true.
    draft.replace(draft.find("status: experimental"), 20, "status: draft");
    dir.table("draft", draft);
    auto state = get("/api/state");
    EXPECT_EQ(state.status, 200u);
    // The exact body: keys come in sorted order, radio is off, fields and tables are listed by id,
    // and session is null because no capture is open.
    EXPECT_EQ(state.body,
              R"({"radio":"off","registry":{"fields":[)"
              R"({"decimals":0,"description":"Power at the cranks.","id":1,"key":"power","kind":"instantaneous","max":2000.0,"min":0.0,"name":"Power","tier":"experimental","tolerance":{"abs":0.0,"pct":0.0},"type":"int","unit":"W"},)"
              R"({"decimals":0,"description":"Power at the cranks.","id":2,"key":"heart_rate","kind":"instantaneous","max":250.0,"min":0.0,"name":"Heart rate","tier":"experimental","tolerance":{"abs":0.0,"pct":0.0},"type":"int","unit":"bpm"}],)"
              R"("tables":[{"draft":false,"id":"bike","name":"Bike bike","reader":"broadcast","version":1},)"
              R"({"draft":true,"id":"draft","name":"Bike draft","reader":"broadcast","version":1}]},"session":null,"update_check":true,"version":"0.2.2"})");

    // A table file holding only an id breaks the registry load. The state then carries a non-empty
    // error with empty fields and tables. The capture opened next shows that the session is still
    // reported beside the broken registry.
    dir.table("broken", "id: broken\n");
    open("a.capture.jsonl", {header("0059")});
    auto broken = json::parse(get("/api/state").body);
    ASSERT_TRUE(broken);
    const auto& registry = broken->as_object().find("registry")->as_object();
    ASSERT_TRUE(registry.find("error"));
    EXPECT_FALSE(registry.find("error")->as_string().empty());
    EXPECT_EQ(json::to_text(*registry.find("fields")), "[]");
    EXPECT_EQ(json::to_text(*registry.find("tables")), "[]");
    EXPECT_TRUE(broken->as_object().find("session")->is_object());
}

TEST_F(ReadRoutes, StateShowsEachChangeOfTheRegistryAtTheNextRequest) {
    open("a.capture.jsonl", {header("0059")});
    // the session, with what its table's draft writes where the design says nothing
    const std::string session = json::to_text(read([](Session& s) {
        json::Value v = s.summary_json();
        v.as_object().set(
            "table_defaults",
            json::object({{"id", "bike"}, {"provenance", "My own capture, compared with the device's own display."}}));
        return v;
    }));
    // The whole answer as a load made now, and the session as the one writer renders it.
    auto expected = [&] {
        // Recomputed at each step from a fresh load of the registry folder, so every answer is
        // compared with the registry as it stands on disk at that moment.
        return R"({"radio":"off","registry":)" + LoadedRegistry(load_registry_or_error(dir.root())).state_json() +
               R"(,"session":)" + session + R"(,"update_check":true,"version":"0.2.2"})";
    };
    const fs::path table = dir.root() / "tables" / "bike.yaml";
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"as made", [] {}},
        {"a table added", [&] { dir.table("bike", bike_table()); }},
        {"the table rewritten to the same size",
         [&] {
             std::string text = bike_table();
             // 15 is the length of "name: Bike bike". Swapping one letter's case keeps the file
             // the same length, yet the next answer must still differ from the one before.
             text.replace(text.find("name: Bike bike"), 15, "name: Bike Bike");
             dir.table("bike", text);
         }},
        {"a field broken", [&] { dir.write("fields/power.yaml", "key: [\n"); }},
        {"the field mended", [&] { dir.field({}); }},
        {"the table renamed away", [&] { fs::rename(table, dir.root() / "tables" / "bike.yaml.off"); }},
    };
    // Starts empty, so the first step only has to give some body; each later step must change the
    // body from the previous one.
    std::string previous;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // The change is made before the request, and the request must already show it: nothing is
        // waited for between the two.
        step();
        const HttpResponse state = get("/api/state");
        EXPECT_EQ(state.status, 200u);
        EXPECT_EQ(state.header("content-type"), "application/json");
        EXPECT_EQ(state.body, expected());
        EXPECT_NE(state.body, previous);
        previous = state.body;
    }
}

TEST_F(ReadRoutes, RecordingsListNewestFirstOverBothFoldersWithUnreadableFirstLines) {
    // Ages below are subtracted from one shared instant so the order does not depend on how long
    // the writes take.
    const auto now = fs::file_time_type::clock::now();
    struct File {
        fs::path path;
        int age_s;
    } files[] = {
        {captures.write("old.capture.jsonl", capture_text({header(std::nullopt, "Old")})), 300},
        {captures.write("new.capture.jsonl", std::string(1025, ' ')), 100},
        {dir.write("tables/bike.capture.jsonl", "not json\n"), 200},
        {dir.write("tables/newest.capture.jsonl", ""), 10},
    };
    // An upper-case suffix and a .txt file sit in the captures folder, and neither appears in the
    // answer below.
    captures.write("RIDE.CAPTURE.JSONL", "");
    captures.write("notes.txt", "");
    // With ages 10, 100, 200 and 300 seconds, newest-first order is newest, new, bike, old, mixing
    // the registry's tables folder with the captures folder.
    for (const File& f : files) fs::last_write_time(f.path, now - std::chrono::seconds(f.age_s));

    auto list = get("/api/captures");
    EXPECT_EQ(list.status, 200u);
    const auto at = [](const fs::path& p) { return json::to_text(json::Value(os::display_path(p))); };
    // kb is rounded up: 1025 spaces give 2, the nine bytes of "not json\n" give 1, and an empty
    // file gives 0. device is null for an empty or unreadable first line and is the header's name
    // ("Old") otherwise; place tells which folder each file came from.
    EXPECT_EQ(list.body, "[{\"capture\":" + at(files[3].path) +
                             R"(,"device":null,"kb":0,"name":"newest.capture.jsonl","notes":0,"path":)" + at(files[3].path) +
                             R"(,"place":"registry"},{"capture":)" + at(files[1].path) +
                             R"(,"device":null,"kb":2,"name":"new.capture.jsonl","notes":0,"path":)" + at(files[1].path) +
                             R"(,"place":"captures"},{"capture":)" + at(files[2].path) +
                             R"(,"device":null,"kb":1,"name":"bike.capture.jsonl","notes":0,"path":)" + at(files[2].path) +
                             R"(,"place":"registry"},{"capture":)" + at(files[0].path) +
                             R"(,"device":"Old","kb":1,"name":"old.capture.jsonl","notes":0,"path":)" + at(files[0].path) +
                             R"(,"place":"captures"}])");
}

TEST_F(ReadRoutes, DownloadRefusalsAndTheFileAsAnAttachment) {
    captures.write("ride.capture.jsonl", "{\"a\":1}\n");
    dir.write("tables/evidence.capture.jsonl", "{}\n");
    struct Case {
        std::string query;
        unsigned status;
        std::string body;
    } cases[] = {
        {"name=a..capture.jsonl", 400, R"({"error":"Not a recording's name."})"},
        {"name=sub%2Fx.capture.jsonl", 400, R"({"error":"Not a recording's name."})"},
        {"name=..%2F..%2Fetc%2Fx.capture.jsonl", 400, R"({"error":"Not a recording's name."})"},
        {"name=x.jsonl", 400, R"({"error":"Not a recording's name."})"},
        {"name=", 400, R"({"error":"Not a recording's name."})"},
        {"name=a%22%0D%0AX-Bad:%201.capture.jsonl", 400, R"({"error":"Not a recording's name."})"},
        {"name=x.capture.jsonl", 400, R"({"error":"x.capture.jsonl: no such recording"})"},
        {"name=evidence.capture.jsonl", 400, R"({"error":"evidence.capture.jsonl: no such recording"})"},
    };
    for (const Case& c : cases) {
        auto response = get("/api/captures/download?" + c.query);
        EXPECT_EQ(response.status, c.status) << c.query;
        EXPECT_EQ(response.body, c.body) << c.query;
    }
    // No name, the name given twice, and a name holding an encoded %FF byte are each refused with
    // 400.
    for (std::string query : {"", "?name=a.capture.jsonl&name=b.capture.jsonl", "?name=%FF.capture.jsonl"})
        EXPECT_EQ(get("/api/captures/download" + query).status, 400u) << query;

    // The file comes back byte for byte as an ndjson attachment whose quoted file name is the
    // requested name.
    auto file = get("/api/captures/download?name=ride.capture.jsonl");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.header("content-type"), "application/x-ndjson");
    EXPECT_EQ(file.header("content-disposition"), "attachment; filename=\"ride.capture.jsonl\"");
    EXPECT_EQ(file.body, "{\"a\":1}\n");
}

TEST_F(ReadRoutes, UploadStoresUnderANewNameNeverReplacingAndOpensIt) {
    // The same body is posted twice and neither upload replaces the other.
    const std::string text = capture_text({header("0059"), adv(5, "59000a00")});
    const std::string body = json::to_text(json::Object().set("name", "My Ride.capture.jsonl").set("text", text));
    auto first = post("/api/capture/upload", body);
    auto second = post("/api/capture/upload", body);
    EXPECT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(second.status, 200u) << second.body;
    // "My Ride.capture.jsonl" is stored as "my-ride-received-" plus the studio's time stamp; the
    // second copy adds "-2". Both paths assume the stamp is the same for both uploads.
    const fs::path stored = captures.root() / ("my-ride-received-" + studio->now_stamp() + ".capture.jsonl");
    const fs::path again = captures.root() / ("my-ride-received-" + studio->now_stamp() + "-2.capture.jsonl");
    EXPECT_EQ(os::read_file(stored).value_or(""), text);
    EXPECT_EQ(os::read_file(again).value_or(""), text);
    // The second answer reports the "-2" path, so the client learns the name it was actually
    // stored under.
    EXPECT_NE(second.body.find(json::to_text(json::Value(os::display_path(again)))), std::string::npos) << second.body;

    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "That is not a Movra recording: the first line is not a capture header"},
        {capture_text({header(std::nullopt)}) + "\n{\"type\":\n", "That is not a Movra recording: line 3: "},
        {capture_text({header(std::nullopt)}) + std::string(capture::LINE_LIMIT + 1, ' ') + "\n",
         "That is not a Movra recording: line 2: the line is longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        auto refused = post("/api/capture/upload", json::to_text(json::Object().set("name", "x").set("text", c.text)));
        EXPECT_EQ(refused.status, 400u);
        auto error = json::parse(refused.body);
        ASSERT_TRUE(error && error->is_object()) << refused.body;
        EXPECT_TRUE(error->as_object().find("error")->as_string().starts_with(c.error)) << refused.body;
    }
    std::size_t stored_files = 0;
    // Exactly the two accepted uploads are on disk, so none of the refusals wrote a file.
    for (const auto& entry : fs::directory_iterator(captures.root())) stored_files += entry.is_regular_file();
    EXPECT_EQ(stored_files, 2u);
}

// Refused before anything is written: the upload made again once the recording stopped is the only copy.
TEST_F(ReadRoutes, UploadWhileRecordingIsRefusedBeforeAnythingIsWritten) {
    // Choosing a device and starting a recording makes the studio refuse uploads.
    choose("AA:BB", false);
    start_recording();
    // With an empty name, the stored file's name begins with "device-received-", which the checks
    // below look for.
    const std::string body =
        json::to_text(json::Object().set("name", "").set("text", capture_text({header(std::nullopt)})));
    auto refused = post("/api/capture/upload", body);
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":"Stop the recording first."})");
    // Neither the file nor a listing entry exists, so the refusal came before anything was
    // written.
    EXPECT_FALSE(fs::exists(captures.root() / ("device-received-" + studio->now_stamp() + ".capture.jsonl")));
    EXPECT_EQ(get("/api/captures").body.find("device-received-"), std::string::npos);

    // Once the recording stops, the same body is accepted, and only that one file with the prefix
    // exists.
    EXPECT_EQ(post("/api/record/stop", "").status, 200u);
    EXPECT_EQ(post("/api/capture/upload", body).status, 200u);
    std::size_t received = 0;
    for (const auto& entry : fs::directory_iterator(captures.root()))
        received += entry.path().filename().string().starts_with("device-received-");
    EXPECT_EQ(received, 1u);
}

TEST_F(ReadRoutes, CaptureCutsTheCompanyAndSortsLinesIntoItsArrays) {
    // With no source, both the capture view and its export give the same error.
    EXPECT_EQ(get("/api/capture").body, R"({"error":"Choose a device or open a capture first."})");
    EXPECT_EQ(get("/api/capture/file").body, R"({"error":"Choose a device or open a capture first."})");

    capture::Packet write;
    write.t = 9;
    write.kind = capture::PacketKind::Write;
    write.chr = "2ad9";
    write.data = "0001";
    capture::Packet read_without_data = write;
    read_without_data.kind = capture::PacketKind::Read;
    read_without_data.data.reset();
    // With header company 014e, adverts lose their leading company bytes: "4e010a0b0c" becomes
    // "0a0b0c" and the one-byte "4e" becomes "". "zz" is not hex, so t=3 is missing from packets.
    open("ride.capture.jsonl", {header("014e"), adv(1, "4e010a0b0c"), adv(2, "4e"), adv(3, "zz"), notify(4, "2a63", "0102"),
                                note(5, "power=150", {{"power", 150}}), write, read_without_data,
                                capture::Confirm{7, "bike", "power", 150, std::nullopt, true}});
    auto capture = json::parse(get("/api/capture").body);
    ASSERT_TRUE(capture);
    const auto& o = capture->as_object();
    EXPECT_EQ(json::to_text(*o.find("packets")), R"([[1,"adv","0a0b0c"],[2,"adv",""],[4,"2a63","0102"]])");
    // Only the write reaches io; the read with no data is left out of io and does not appear among
    // the packets either.
    EXPECT_EQ(json::to_text(*o.find("io")), R"([[9,"write","2ad9","0001"]])");
    EXPECT_EQ(json::to_text(*o.find("notes")), R"([{"t":5,"text":"power=150","type":"note","values":{"power":150.0}}])");
    EXPECT_EQ(o.find("confirms")->as_array().size(), 1u);
    EXPECT_EQ(o.find("header")->as_object().find("type")->as_string(), "header");
    EXPECT_TRUE(o.find("session")->is_object());

    // A header without a company gives an empty packets array when the capture has no adverts.
    open("plain.capture.jsonl", {header(std::nullopt)});
    capture = json::parse(get("/api/capture").body);
    ASSERT_TRUE(capture);
    EXPECT_EQ(json::to_text(*capture->as_object().find("packets")), "[]");
    // Without a company nothing is cut, and the advert data comes back whole.
    open("nocompany.capture.jsonl", {header(std::nullopt), adv(1, "4e010a0b0c")});
    capture = json::parse(get("/api/capture").body);
    ASSERT_TRUE(capture);
    EXPECT_EQ(json::to_text(*capture->as_object().find("packets")), R"([[1,"adv","4e010a0b0c"]])");
}

TEST_F(ReadRoutes, CaptureKeepsTheLast20000Packets) {
    std::vector<capture::Line> lines{header(std::nullopt)};
    // 25000 adverts at t = 0..24999; keeping the last 20000 makes the first one kept t = 5000.
    for (std::uint64_t t = 0; t < 25000; ++t) lines.push_back(adv(t, "ff"));
    open("long.capture.jsonl", lines);
    auto capture = json::parse(get("/api/capture").body);
    ASSERT_TRUE(capture);
    const auto& packets = capture->as_object().find("packets")->as_array();
    ASSERT_EQ(packets.size(), 20000u);
    EXPECT_EQ(json::to_text(packets.front()), R"([5000,"adv","ff"])");
}

TEST_F(ReadRoutes, ExportIsNamedAfterTheFileOrTheDevice) {
    const std::vector<capture::Line> lines{header(std::nullopt, "Heart Rate Monitor"), adv(1, "0102")};
    open("ride.capture.jsonl", lines);
    auto file = get("/api/capture/file");
    EXPECT_EQ(file.status, 200u);
    EXPECT_EQ(file.header("content-type"), "application/x-ndjson");
    EXPECT_EQ(file.header("content-disposition"), "attachment; filename=\"ride.capture.jsonl\"");
    // The export is the opened file's text, unchanged.
    EXPECT_EQ(file.body, capture_text(lines));

    // A chosen device has no file, so the name is the device name turned into
    // "heart-rate-monitor".
    choose("AA:BB", false);
    // The name is set inside act, which runs the change on the session the routes read.
    studio->act([](Session& s, Outbox&) { s.source->name = "Heart Rate Monitor"; });
    EXPECT_EQ(get("/api/capture/file").header("content-disposition"),
              "attachment; filename=\"heart-rate-monitor.capture.jsonl\"");
    // A file name that would break the header falls back to the device's name.
    studio->act([](Session& s, Outbox&) { s.source->file = "/tmp/a\"b.capture.jsonl"; });
    EXPECT_EQ(get("/api/capture/file").header("content-disposition"),
              "attachment; filename=\"heart-rate-monitor.capture.jsonl\"");
}

TEST_F(ReadRoutes, RecordStopAlwaysSendsOneDisconnect) {
    // Even the refused stop, with nothing recorded, sends one DisconnectCommand.
    auto refused = post("/api/record/stop", "");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body, R"({"error":"Nothing is being recorded."})");
    EXPECT_EQ(commands(), (std::vector<ble::RadioCommand>{ble::DisconnectCommand{}}));

    choose("AA:BB", true);
    start_recording();
    // Drains the events so far, so only the stop's events are compared below.
    events();
    // The body is ignored.
    auto stopped = post("/api/record/stop", "{\"ignored\":true}");
    EXPECT_EQ(stopped.status, 200u) << stopped.body;
    EXPECT_NE(stopped.body.find("\"recording\":false"), std::string::npos);
    EXPECT_EQ(commands(), (std::vector<ble::RadioCommand>{ble::DisconnectCommand{}}));
    // The stop answers with recording false, sends exactly one disconnect, and publishes one
    // recording-off event.
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"on":false,"type":"recording"})"}));
}

TEST_F(ReadRoutes, SimilarTablesAdvice) {
    EXPECT_EQ(get("/api/similar").body, R"({"error":"Choose a device or open a capture first."})");
    dir.table("bike", bike_table("bike"));
    // The table that sorts first decodes fewer packets and is still the one advised.
    std::string other = bike_table("a-bike");
    // "0x0059" is six characters. After the swap, a-bike decodes only the t=3 advert, whose data
    // starts 4c00.
    other.replace(other.find("0x0059"), 6, "0x004c");
    dir.table("a-bike", other);
    open("ride.capture.jsonl", {header("0059"), adv(1, "59009600"), adv(2, "5900a000"), adv(3, "4c009600")});
    // a-bike is advised though bike decodes two of the three adverts and a-bike one; tables come
    // sorted by id, and each carries its YAML, its decoded count and the number of adverts.
    const std::string body = get("/api/similar").body;
    auto similar = json::parse(body);
    ASSERT_TRUE(similar && similar->is_object() && similar->as_object().find("existing_tables")) << body;
    const auto& o = similar->as_object();
    EXPECT_EQ(o.find("advice")->as_string(),
              "The registry already decodes this device with table 'a-bike'. Extend that table (bump its version) "
              "instead of adding a second one.");
    EXPECT_EQ(o.find("company_id")->as_string(), "0059");
    const auto& tables = o.find("existing_tables")->as_array();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].as_object().find("table")->as_string(), "a-bike");
    EXPECT_EQ(tables[1].as_object().find("table")->as_string(), "bike");
    EXPECT_EQ(tables[1].as_object().find("yaml")->as_string(), bike_table("bike"));
    EXPECT_EQ(json::to_text(*tables[1].as_object().find("of_adverts")), "3");
    EXPECT_EQ(json::to_text(*tables[0].as_object().find("packets_decoded")), "1");
    EXPECT_EQ(json::to_text(*tables[1].as_object().find("packets_decoded")), "2");

    // No table decodes these adverts under a header without a company, so company_id is null and
    // no tables are listed.
    open("other.capture.jsonl", {header(std::nullopt), adv(1, "e0000102")});
    EXPECT_EQ(get("/api/similar").body,
              R"({"advice":"No table in the registry decodes this device. A new table is the right thing.",)"
              R"("company_id":null,"existing_tables":[]})");
    // Once the registry is broken, the similar-tables route answers 400.
    dir.table("broken", "id: broken\n");
    EXPECT_EQ(get("/api/similar").status, 400u);
}

TEST_F(ReadRoutes, OnlyTheStartOfARecordingMayLeaveOutItsBody) {
    HttpClient client(server->port());
    // A POST with no body and no content type is refused with 415 by the JSON check before the
    // solve route runs.
    auto solve = client.send(movra::test::HttpRequest{"POST", "/api/solve", {}, "", {}});
    ASSERT_TRUE(solve);
    EXPECT_EQ(solve->status, 415u);
    EXPECT_EQ(solve->body, "Expected request with `Content-Type: application/json`");
    // The same empty request reaches the record-start route, which answers with its own refusal
    // about the device.
    auto start = client.send(movra::test::HttpRequest{"POST", "/api/record/start", {}, "", {}});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 400u);
    EXPECT_EQ(start->body, R"({"error":"Choose a device first."})");
}

TEST_F(ReadRoutes, SolveRefusalsInOrderAndAnAnswer) {
    // The refusals come in order: no source first, then a source with notes but no packets.
    EXPECT_EQ(post("/api/solve", "{}").body, R"({"error":"Choose a device or open a capture first."})");
    open("notes.capture.jsonl", {header(std::nullopt), note(100, "power=150", {{"power", 150}})});
    EXPECT_EQ(post("/api/solve", "{}").body, R"({"error":"Nothing has been recorded yet."})");
    // Naming a stream, even an empty one, gets past the no-packets refusal and answers with zero
    // packets, no candidates and the reason why.
    EXPECT_EQ(post("/api/solve", R"({"stream":""})").body,
              R"({"fields":{"power":{"candidates":[],"distinct":1,"known_field":true,"notes":1,"only_when":null,)"
              R"("recommended":null,"recommended_reason":"No reading of the packets gives these values.","undecided":null}},)"
              R"("kinds":{"kinds":[{"count":0,"value":null,"when":null}],"others":0,"packets":0,"selector":null},)"
              R"("packets":0,"stream":""})");
    // A packet with a note that has no values gives NO_NOTES_MESSAGE.
    open("silent.capture.jsonl", {header(std::nullopt), adv(1, "96"), note(2, "hello", {})});
    EXPECT_EQ(post("/api/solve", "{}").body, json::to_text(json::Object().set("error", std::string(NO_NOTES_MESSAGE))));

    // Two adverts and a note with power 160: the solve picks the adv stream and proposes u8[0]
    // first.
    open("ride.capture.jsonl", {header(std::nullopt), adv(1000, "96"), adv(2000, "a0"), note(2500, "power=160", {{"power", 160}})});
    auto solved = json::parse(post("/api/solve", "{}").body);
    ASSERT_TRUE(solved);
    const auto& power = solved->as_object().find("fields")->as_object().find("power")->as_object();
    EXPECT_EQ(json::to_text(*solved->as_object().find("stream")), R"("adv")");
    ASSERT_FALSE(power.find("candidates")->as_array().empty());
    EXPECT_EQ(power.find("candidates")->as_array()[0].as_object().find("expr")->as_string(), "u8[0]");
}

// A solve over a long capture leaves the studio free: the state answers, and lines are added to the
// source, again and again while it runs; the solve's answer is not disturbed by them.
// The solve works on the lines it shared, outside the lock: held there, the state still answers and
// lines are added, and its answer is that of the lines it took.
TEST_F(ReadRoutes, TheStateAnswersWhileASolveIsHeldAndLinesAddedMeanwhileLeaveItsAnswer) {
    movra::test::Gate gate;
    // Called with the name of the work that holds shared lines; only a solve stops at the gate,
    // until the test opens it.
    holding_lines = [&](std::string_view work) {
        if (work == "solve") gate.arrive_and_wait();
    };
    // The studio is made again once the hook is set.
    make();
    constexpr int ADVERTS = 3000;
    std::vector<capture::Line> lines{header(std::nullopt)};
    for (int n = 0; n < ADVERTS; ++n) {
        const auto t = static_cast<std::uint64_t>(n) * 50;
        std::string mfr;
        // Twelve bytes per advert, each from n and the byte index masked to 0..255, so payloads
        // vary from advert to advert.
        for (int b = 0; b < 12; ++b) mfr += fmt::format("{:02x}", (n * (b + 1) + b) & 0xff);
        lines.push_back(adv(t, mfr));
        // A note follows every 50th advert (n = 49, 99, ...), 60 notes in all, one time unit after
        // its advert; n = 49 gives power (49 % 7000) / 10 = 4.
        if (n % 50 == 49) lines.push_back(note(t + 1, "power", {{"power", (n % 7000) / 10}}));
    }
    // The lines go straight into the session's source, with no file behind them.
    studio->act([&](Session& session, Outbox&) {
        OpenSource source;
        source.name = "Bike";
        source.lines = lines;
        session.source = std::move(source);
    });

    // Starts as an error, so a solve that never ran fails the check below.
    std::expected<json::Value, std::string> during = std::unexpected(std::string("not run"));
    std::thread solver([&] { during = api_solve(*studio, StreamReq{"adv"}); });
    // One arrival means the solve has taken its lines and is held at the gate.
    ASSERT_TRUE(gate.wait_arrived(1)) << "the solve never took its lines";
    // Asked on a thread of its own, so that a state held up by the solve fails the test rather than
    // hang it: the solve goes on once the gate opens, whatever happened.
    auto meanwhile = std::async(std::launch::async, [&] {
        std::uint64_t t = static_cast<std::uint64_t>(ADVERTS) * 50;
        for (int i = 0; i < 100; ++i) {
            if (api_state(*studio).status != 200u) return false;
            // Each new notify line is added through act while the solve is still held.
            studio->act([&](Session& session, Outbox&) { session.source->lines.push_back(notify(++t, "2a37", "ff")); });
        }
        return true;
    });
    // If the state is held up, this times out after 120 seconds instead of hanging, and the gate
    // is still opened so the solver thread can be joined.
    const bool answered = meanwhile.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    gate.open();
    solver.join();
    ASSERT_TRUE(answered) << "the state was held up while the solve held its lines";
    EXPECT_TRUE(meanwhile.get());
    // The lines added meanwhile are the source's; the solve answered for the lines it took.
    EXPECT_EQ(read([](Session& s) { return s.source->lines.size(); }), lines.size() + 100);

    ASSERT_TRUE(during) << during.error();
    // With the original lines restored and the gate left open, a fresh solve must match the held
    // one exactly.
    studio->act([&](Session& session, Outbox&) { session.source->lines = lines; });
    auto alone = api_solve(*studio, StreamReq{"adv"});
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(json::to_text(*during), json::to_text(*alone));
}

}  // namespace
}  // namespace movra::studio::test
