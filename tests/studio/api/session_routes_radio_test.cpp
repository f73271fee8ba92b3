// The session's routes over loopback HTTP with the radio task driving the simulated radio over
// the fixture devices: a broadcast recording and a connected one, read back from their files.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ble/radio_host.hpp"
#include "ble/radio_task.hpp"
#include "ble/simulated.hpp"
#include "capture/read.hpp"
#include "json/parser.hpp"
#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "studio/state/studio.hpp"
#include "support/http_client.hpp"
#include "support/radio_thread.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio {
namespace {

using namespace std::chrono_literals;

// Addresses of two fixture devices: the beacon is chosen without connecting, the bike with a
// connection.
const std::string BEACON_ID = "E3:A8:B8:A3:CA:20";
const std::string BIKE_ID = "D0:B5:90:4B:EF:F0";

class SessionOverRadio : public testing::Test {
protected:
    // The registry holds one field and a notify table. The command channel's sender goes to the
    // studio and its receiver to the radio thread. The event subscription is taken before the
    // radio starts.
    SessionOverRadio() {
        registry.field({});
        registry.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u8[4]"));
        auto [sender, receiver] = ble::command_channel();
        studio = Studio::create({registry.root(), captures.root(), Clocks::system(), sender});
        events = studio->events().subscribe();
        auto opened = ble::SimulatedCentral::open(std::string(MOVRA_FIXTURES) + "/devices", {.speed = 20});
        // A constructor cannot use fatal assertions, so a failed open or start is recorded and
        // construction goes on.
        if (!opened) ADD_FAILURE() << opened.error();
        central = std::move(*opened);
        host = std::make_unique<ble::WeakRadioHost>(studio);
        radio.start(*central, *host, std::move(receiver));
        auto started = http::Server::start(build_router(studio), {.port = 0});
        if (!started) ADD_FAILURE() << started.error();
        server = std::move(*started);
        client = std::make_unique<movra::test::HttpClient>(server->port());
    }

    // The client and server go before the studio they route to. The radio thread is joined last,
    // after the studio has been let go.
    ~SessionOverRadio() override {
        client.reset();
        server.reset();
        events.reset();
        studio.reset();
        radio.join();
    }

    movra::test::HttpResponse post(std::string_view target, std::string_view body) {
        auto response = client->post_json(target, body);
        EXPECT_TRUE(response) << target;
        return response.value_or(movra::test::HttpResponse{});
    }

    // Copies the source's lines inside act; with no source it returns an empty vector.
    std::vector<capture::Line> lines() {
        return studio->act([](Session& s, Outbox&) { return s.source ? s.source->lines : std::vector<capture::Line>{}; });
    }

    template <typename Kind>
    std::size_t count(const std::vector<capture::Line>& ls, std::string_view kind = "") {
        std::size_t n = 0;
        for (const auto& line : ls) {
            const auto* item = std::get_if<Kind>(&line);
            if constexpr (std::is_same_v<Kind, capture::Packet>) {
                if (item && capture::packet_kind_text(item->kind) == kind) ++n;
            } else {
                n += item != nullptr;
            }
        }
        return n;
    }

    bool in_range(const std::string& id) {
        return studio->act([&](Session& s, Outbox&) { return s.devices.contains(id); });
    }

    // Every event seen so far, kept for later searches.
    bool saw_event(std::string_view piece) {
        std::string text;
        while (events->try_next(text) == http::EventReceiver::Poll::Item) seen.push_back(text);
        for (const auto& e : seen)
            if (e.find(piece) != std::string::npos) return true;
        return false;
    }

    // Stops the recording and checks that its file reads back as the lines the session holds.
    void stop_and_read_back() {
        ASSERT_TRUE(studio->stop_recording());
        const auto kept = lines();
        // The recording's file path, taken from the session after the stop.
        const auto file = studio->act([](Session& s, Outbox&) { return *s.source->file; });
        auto read = capture::read_capture(file);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, kept);
    }

    movra::test::RegistryDir registry;
    movra::test::TempDir captures{"movra-captures"};
    std::shared_ptr<Studio> studio;
    std::unique_ptr<http::EventReceiver> events;
    std::vector<std::string> seen;
    std::unique_ptr<ble::SimulatedCentral> central;
    // The backend's own view of the studio, which does not keep it alive: once the test lets the studio
    // go, its command sender goes with it and the radio task ends.
    std::unique_ptr<ble::WeakRadioHost> host;
    movra::test::RadioThread radio;
    std::unique_ptr<http::Server> server;
    std::unique_ptr<movra::test::HttpClient> client;
};

TEST_F(SessionOverRadio, ABroadcastRecordingKeepsAdvertsAndNotes) {
    // Waits until the simulated central has reported the beacon to the session.
    ASSERT_TRUE(movra::test::wait_until([&] { return in_range(BEACON_ID); }));
    const auto chosen = post("/api/session", R"({"device_id":")" + BEACON_ID + R"("})");
    ASSERT_EQ(chosen.status, 200u) << chosen.body;
    EXPECT_THAT(chosen.body, testing::HasSubstr(R"("connect":false)"));

    // No body at all starts the recording as well.
    auto started = client->send({.method = "POST", .target = "/api/record/start"});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200u) << started->body;
    // At least three adverts must be recorded before notes and writes are tried.
    ASSERT_TRUE(movra::test::wait_until([&] { return count<capture::Packet>(lines(), "adv") >= 3; }));

    const auto note = post("/api/note", R"({"text":"power=120 cadence=80"})");
    EXPECT_EQ(note.status, 200u) << note.body;
    const auto write = post("/api/write", R"({"chr":"2ad9","hex":"00"})");
    // A write is refused because the broadcast session never connected.
    EXPECT_EQ(write.status, 400u);
    EXPECT_EQ(write.body, R"({"error":"Connect to the device first (Tester → Connect)."})");
    const auto series = post("/api/series", R"({"expr":"u8[0]"})");
    EXPECT_EQ(series.status, 200u) << series.body;
    EXPECT_THAT(series.body, testing::HasSubstr(R"("stream":"adv")"));
    // A null stream for a series is refused with 422.
    EXPECT_EQ(post("/api/series", R"({"stream":null})").status, 422u);
    // Confirming before anything was decoded is refused with the field's name.
    EXPECT_EQ(post("/api/confirm", R"({"field":"power"})").body,
              R"({"error":"No value for 'power' has been decoded yet."})");
    stop_and_read_back();
    // The file matched the session, which holds exactly the one note posted.
    EXPECT_EQ(count<capture::Note>(lines()), 1u);
}

TEST_F(SessionOverRadio, AConnectedRecordingHoldsTheGattTableReadsNotificationsAndWrites) {
    ASSERT_TRUE(movra::test::wait_until([&] { return in_range(BIKE_ID); }));
    ASSERT_EQ(post("/api/session", R"({"device_id":")" + BIKE_ID + R"("})").status, 200u);
    const auto started = post("/api/record/start", "{}");
    ASSERT_EQ(started.status, 200u) << started.body;
    // The bike's session connects, and the connected event and two notifications arrive before any
    // write.
    EXPECT_THAT(started.body, testing::HasSubstr(R"("connect":true)"));
    ASSERT_TRUE(movra::test::wait_until([&] { return saw_event(R"("type":"connected")"); }));
    ASSERT_TRUE(movra::test::wait_until([&] { return count<capture::Packet>(lines(), "notify") >= 2; }));

    // The hex "0 0", space included, is sent and later shown as "00" in the tx event.
    const auto write = post("/api/write", R"({"chr":"2ad9","hex":"0 0"})");
    EXPECT_EQ(write.body, R"({"sent":true})");
    ASSERT_TRUE(movra::test::wait_until([&] { return saw_event(R"("type":"tx")"); }));
    ASSERT_TRUE(movra::test::wait_until([&] { return count<capture::Packet>(lines(), "write") == 1; }));
    EXPECT_TRUE(saw_event(R"({"chr":"2ad9","error":null,"hex":"00",)"));
    // A write to a characteristic the device lacks is accepted, and its failure arrives as an
    // event.
    post("/api/write", R"({"chr":"ffff","hex":"01"})");
    ASSERT_TRUE(movra::test::wait_until([&] { return saw_event("the device has no characteristic ffff"); }));

    ASSERT_TRUE(movra::test::wait_until([&] { return saw_event(R"("type":"values")"); }));
    // Once values have arrived, a confirm marked wrong answers ok false.
    const auto confirm = post("/api/confirm", R"({"field":"power","wrong":true})");
    EXPECT_EQ(confirm.status, 200u) << confirm.body;
    EXPECT_THAT(confirm.body, testing::HasSubstr(R"("ok":false)"));

    const auto kept = lines();
    // The header holds the GATT table read on connection; the recording has two reads and the one
    // write.
    const auto& header = std::get<capture::Header>(kept.front());
    EXPECT_FALSE(header.gatt.empty());
    EXPECT_EQ(count<capture::Packet>(kept, "read"), 2u);
    EXPECT_EQ(count<capture::Packet>(kept, "write"), 1u);
    stop_and_read_back();
}

}  // namespace
}  // namespace movra::studio
