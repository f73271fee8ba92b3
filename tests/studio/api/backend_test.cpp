// The backend as a whole: start and stop leave nothing behind, a failed start binds nothing, the
// page routes, and the two ticks.

#include "studio/api/backend.hpp"
#include "studio/api/routes.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "page/assets.hpp"
#include "studio/api/worker_priority.hpp"
#include "support/http_client.hpp"
#include "support/studio_fixture.hpp"
#include "support/wait.hpp"

namespace movra::studio {
namespace {

using movra::test::EventClient;
using movra::test::HttpClient;
using testing::HasSubstr;
using testing::IsEmpty;

// Counts the entries of /proc/self/task, "." and ".." included, so the result is the thread count
// plus two; tests only compare counts, so the offset cancels.
std::size_t thread_count() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// A port nothing listens on now.
std::uint16_t free_port() {
    // Binding port 0 lets the kernel choose an unused port; the acceptor closes on return, leaving
    // that port free for the test to hand out.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Errors go to an error_code rather than throwing; if open fails, bind on the unopened acceptor
// fails too, so true means only that bind succeeded. No reuse option is set, so a port still held
// by a listener reports false.
bool port_bindable(std::uint16_t port) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    acceptor.bind({boost::asio::ip::address_v4::loopback(), port}, ec);
    return !ec;
}

class Backend : public testing::Test {
protected:
    // The radio the service starts is the simulated one over the fixture devices.
    Backend() { setenv("MOVRA_SIMULATED_DEVICES", MOVRA_FIXTURES "/devices", 1); }
    // Unset so later tests in the same process do not inherit the simulated radio.
    ~Backend() override { unsetenv("MOVRA_SIMULATED_DEVICES"); }

    // Port 0 by default lets the backend pick one; tests read it back through port().
    ServerOptions options(std::uint16_t port = 0) {
        return ServerOptions{dir.root(), captures.root(), std::nullopt, port};
    }

    movra::test::RegistryDir dir;
    movra::test::TempDir captures{"movra-captures"};
};

TEST_F(Backend, StartsAndStopsManyTimesLeavingNoThreadOrPort) {
    dir.field({});
    // The baseline is taken before the first start, and each round must return to it, so a thread
    // left by any round fails that round.
    const std::size_t threads = thread_count();
    for (int round = 0; round < 5; ++round) {
        auto running = start_backend(options());
        ASSERT_TRUE(running) << running.error();
        EXPECT_EQ(running->url(), "http://127.0.0.1:" + std::to_string(running->port()));
        // The radio is up: the fixture devices reach the list.
        ASSERT_TRUE(movra::test::wait_until([&] {
            auto reply = HttpClient(running->port()).get("/api/devices");
            return reply && reply->body.find("Beacon P1") != std::string::npos;
        }));
        // Kept before stop so the port can be checked once the listener is gone.
        const std::uint16_t port = running->port();
        EXPECT_TRUE(running->stop());
        // A joined thread leaves the task list a moment after its join returns.
        movra::test::wait_until([&] { return thread_count() == threads; }, std::chrono::seconds(2));
        EXPECT_EQ(thread_count(), threads) << "round " << round;
        // Bindable again only if stop closed the listening socket.
        EXPECT_TRUE(port_bindable(port)) << "round " << round;
    }
}

TEST_F(Backend, AStartWithAMissingCaptureBindsNoPortAndStartsNothing) {
    const std::size_t threads = thread_count();
    // A port known to be free, so finding it still bindable after the failed start shows the start
    // bound nothing.
    const std::uint16_t port = free_port();
    ServerOptions o = options(port);
    // Names a file that is never written.
    o.capture = captures.root() / "missing.capture.jsonl";
    auto running = start_backend(o);
    ASSERT_FALSE(running);
    // The error names the file it could not open.
    EXPECT_THAT(running.error(), HasSubstr("missing.capture.jsonl"));
    EXPECT_TRUE(port_bindable(port));
    EXPECT_EQ(thread_count(), threads);
}

TEST_F(Backend, ACaptureGivenAtStartIsReadWhileTheServiceAlreadyAnswers) {
    dir.field({});
    // Long enough that reading it takes far longer than one answer.
    const std::filesystem::path file = captures.root() / "long.capture.jsonl";
    {
        std::ofstream out(file);
        out << R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux",)"
            << R"("started":"2026-12-01T10:00:00Z","device":{"name":"Long ride"}})"
            << "\n";
        // Times run from 0 to 99999, and each line is an advert whose manufacturer bytes end in a
        // digit from 0 to 9 followed by 0.
        for (int n = 0; n < 100000; ++n)
            out << R"({"type":"packet","t":)" << n << R"(,"kind":"adv","mfr":"5900)" << (n % 10) << "0\"}\n";
    }
    ServerOptions o = options();
    o.capture = file;
    auto running = start_backend(o);
    ASSERT_TRUE(running) << running.error();
    HttpClient client(running->port());
    // The answer comes before the file is read through, so no session is shown yet.
    auto first = client.get("/api/state");
    ASSERT_TRUE(first);
    EXPECT_THAT(first->body, HasSubstr(R"("session":null)"));
    // Then the session shows it.
    EXPECT_TRUE(movra::test::wait_until(
        [&] {
            auto state = client.get("/api/state");
            return state && state->body.find(R"("name":"Long ride")") != std::string::npos &&
                   state->body.find(R"("packets":100000)") != std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(running->stop());
}

TEST_F(Backend, AStartRefusesAFileThatIsNoCaptureByItsFirstLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"no header", "\n{\"type\":\"note\",\"t\":1,\"text\":\"x\"}\n", "the first line is not a capture header"},
        {"empty", "", "the first line is not a capture header"},
        {"another version",
         "{\"type\":\"header\",\"format\":\"movra-capture\",\"version\":2,\"tool\":\"t\",\"host\":\"h\","
         "\"started\":\"s\",\"device\":{}}\n",
         "not a capture this tool reads"},
        {"a first line longer than any capture line, read no further", "\n" + std::string(3 << 20, 'x'),
         "line 2: the line is longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        ServerOptions o = options();
        // Each case overwrites the same file name.
        o.capture = captures.write("bad.capture.jsonl", c.text);
        auto running = start_backend(o);
        ASSERT_FALSE(running) << c.what;
        EXPECT_THAT(running.error(), HasSubstr(c.message)) << c.what;
    }
}

// The threads of this process whose nice value is `nice`.
std::size_t threads_at(int nice) {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            // Skips "." and "..", which are no thread ids.
            if (entry->d_name[0] == '.') continue;
            // getpriority may return -1 as a real nice value, so only errno tells a failure; it is
            // cleared first, and a thread that ended between readdir and the call is not counted.
            errno = 0;
            const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(std::atoi(entry->d_name)));
            n += errno == 0 && value == nice;
        }
        closedir(dir);
    }
    return n;
}

TEST_F(Backend, LongWorkRunsBelowTheThreadsThatServe) {
    dir.field({});
    const int serving = getpriority(PRIO_PROCESS, 0);
    // 19 is the highest nice value; from nice 19 the worker could go no lower, which the assertion
    // below rules out.
    const int lowered = std::min(serving + WORKER_NICENESS, 19);
    ASSERT_NE(lowered, serving) << "already at the lowest priority";
    auto running = start_backend(options());
    ASSERT_TRUE(running) << running.error();
    // No thread runs at the lowered value before any route has run apart.
    EXPECT_EQ(threads_at(lowered), 0u);
    // A route that runs apart lowers the worker that ran it.
    auto listed = HttpClient(running->port()).get("/api/captures");
    ASSERT_TRUE(listed && listed->status == 200);
    // Listing captures runs on a worker that lowers itself and stays lowered, so at least one
    // thread is now counted.
    EXPECT_GE(threads_at(lowered), 1u);
    EXPECT_TRUE(running->stop());
}

TEST_F(Backend, StopWithEventStreamsOpenReturnsAndEndsThem) {
    // The devices event comes with the device tick: a short one, so the test need not wait a second.
    auto running = start_backend(options(), {.device_period = std::chrono::milliseconds(20)});
    ASSERT_TRUE(running) << running.error();
    std::vector<std::unique_ptr<EventClient>> streams;
    // Three streams show that stop ends every open stream, not just one.
    for (int i = 0; i < 3; ++i) streams.push_back(std::make_unique<EventClient>(running->port()));
    for (auto& stream : streams) ASSERT_EQ(stream->head().status, 200u);
    // A devices event reaches a listener, so the streams are really open.
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto frame = streams.front()->next_frame();
        return frame && frame->find(R"("type":"devices")") != std::string::npos;
    }));
    EXPECT_TRUE(running->stop());
    // stop returned despite the open streams, and each client then sees its stream end.
    for (auto& stream : streams) EXPECT_TRUE(stream->ended());
}

// The page's policy lets it call its own service and the outside addresses the page calls by
// default (the submission address and the release feed), and load only its own scripts and styles.
TEST_F(Backend, ThePagePolicyAllowsWhatThePageCallsAndLoads) {
    auto running = start_backend(options());
    ASSERT_TRUE(running) << running.error();
    HttpClient client(running->port());
    auto reply = client.get("/");
    ASSERT_TRUE(reply);
    const std::string policy = reply->header("content-security-policy");
    // Returns the text after "name " up to the next semicolon or the end: for "script-src 'self';
    // style-src 'self'" and script-src it gives "'self'", and a directive that is absent gives an
    // empty string.
    auto directive = [&](std::string_view name) {
        std::size_t at = policy.find(std::string(name) + " ");
        if (at == std::string::npos) return std::string();
        std::size_t end = policy.find(';', at);
        return policy.substr(at + name.size() + 1,
                             end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
    };
    EXPECT_EQ(directive("script-src"), "'self'");
    EXPECT_EQ(directive("style-src"), "'self'");
    const std::string connect = directive("connect-src");
    // rfind from position 0 tests only whether connect-src begins with 'self'.
    EXPECT_EQ(connect.rfind("'self'", 0), 0u) << connect;
    // Every outside address the page names by default is allowed by its origin.
    const std::string script(page::studio_js());
    int found = 0;
    for (std::size_t at = 0; (at = script.find("outsideAddress('", at)) != std::string::npos; ++at) {
        std::size_t address = script.find("'https://", at + 16);
        if (address == std::string::npos) break;
        std::size_t host_end = script.find('/', address + 9);
        const std::string origin = script.substr(address + 1, host_end - address - 1);
        ++found;
        // Padding with spaces makes the origin match only as a whole token of connect-src.
        EXPECT_NE((" " + connect + " ").find(" " + origin + " "), std::string::npos) << origin << " in " << connect;
    }
    // Exactly two outside addresses are named by default.
    EXPECT_EQ(found, 2);
}

TEST_F(Backend, ServesThePageTextsAsBuiltIn) {
    auto running = start_backend(options());
    ASSERT_TRUE(running) << running.error();
    struct Case {
        const char* path;
        const char* content_type;
        std::string_view body;
    };
    const std::vector<Case> cases = {
        {"/", "text/html; charset=utf-8", page::index_html()},
        {"/studio.css", "text/css; charset=utf-8", page::studio_css()},
        {"/studio.js", "text/javascript; charset=utf-8", page::studio_js()},
        {"/tester.js", "text/javascript; charset=utf-8", page::tester_js()},
        {"/api/guide", "text/markdown; charset=utf-8", guide_text()},
        {"/favicon.ico", "image/png", page::icon_png()},
    };
    HttpClient client(running->port());
    // The same bytes and headers whatever the query, while a recording runs, and when the registry
    // no longer loads: the page must come up to say what is wrong.
    auto served_as_built = [&](const char* when) {
        for (const Case& c : cases) {
            // A query string must not change the answer.
            for (const std::string& target : {std::string(c.path), std::string(c.path) + "?v=2&x"}) {
                auto reply = client.get(target);
                ASSERT_TRUE(reply) << when << " " << target;
                EXPECT_EQ(reply->status, 200u) << when << " " << target;
                EXPECT_EQ(reply->header("content-type"), c.content_type) << when << " " << target;
                EXPECT_EQ(reply->header("cache-control"), "no-store") << when << " " << target;
                // Never inside another page's frame.
                EXPECT_EQ(reply->header("x-frame-options"), "DENY") << when << " " << target;
                EXPECT_NE(reply->header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos)
                    << when << " " << target;
                // Rules out the check passing only because the built-in text and the reply are
                // both empty.
                EXPECT_FALSE(c.body.empty()) << target;
                EXPECT_EQ(reply->body, c.body) << when << " " << target;
            }
        }
    };
    served_as_built("at start");

    // The session can only be chosen once the simulated device has been seen.
    ASSERT_TRUE(movra::test::wait_until([&] {
        auto devices = client.get("/api/devices");
        return devices && devices->body.find("E3:A8:B8:A3:CA:20") != std::string::npos;
    }));
    auto chosen = client.post_json("/api/session", R"({"device_id":"E3:A8:B8:A3:CA:20"})");
    ASSERT_TRUE(chosen && chosen->status == 200u) << (chosen ? chosen->body : "");
    auto recording = client.post_json("/api/record/start", "{}");
    ASSERT_TRUE(recording && recording->status == 200u) << (recording ? recording->body : "");
    served_as_built("while recording");

    // Breaks the registry; the state reports the broken file while the page is still served as
    // built.
    dir.write("fields/broken.yaml", "id: [unclosed\n");
    auto state = client.get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_THAT(state->body, HasSubstr("broken.yaml"));
    served_as_built("with a registry that does not load");
    EXPECT_TRUE(running->stop());
}

class Ticks : public test::StudioTest {};

TEST_F(Ticks, TheEngineTickAloneSendsWhatPollingQueued) {
    // The trainer table adds a poll on 2ad3 with frame 05 every 1000 ms.
    dir.table("trainer", test::notify_table("trainer", "1826", "2ad2", "power", "u16le[2]", "01") +
                             "poll: {service: '1826', characteristic: 2ad3, frames: ['05'], every_ms: 1000}\n");
    make();
    choose("AA:00:00:00:00:02", true, std::nullopt, {"1826"});
    start_recording();
    ble::Connection connection;
    connection.subscribed = {"2ad2"};
    studio->on_connected("AA:00:00:00:00:02", connection);
    // Connecting alone puts nothing on the radio.
    EXPECT_THAT(commands(), IsEmpty());

    // The one-second tick queues a due poll; only the engine tick puts it on the radio channel.
    advance(1000);
    device_tick(*studio);
    EXPECT_THAT(commands(), IsEmpty());
    // The engine tick sends the queued 01 frame, then the due 05 poll, both to 2ad3 without
    // response.
    engine_tick(*studio);
    const ble::WriteCommand start{"2ad3", {0x01}, false};
    const ble::WriteCommand poll{"2ad3", {0x05}, false};
    EXPECT_EQ(commands(), (std::vector<ble::RadioCommand>{start, poll}));
    // Nothing new goes out until the interval has passed again.
    engine_tick(*studio);
    EXPECT_THAT(commands(), IsEmpty());
    advance(1000);
    engine_tick(*studio);
    // Once polling has begun, the next due poll goes out on the engine tick alone, with no device
    // tick in between.
    EXPECT_EQ(commands(), (std::vector<ble::RadioCommand>{poll}));
}

TEST_F(Ticks, DevicesArePublishedOnlyWhileSomeoneListens) {
    make();
    // Puts a device straight into the session's list, seen once now, so the device tick has one to
    // publish.
    studio->act([](Session& s, Outbox&) {
        DeviceSeen d;
        d.first_seen = d.last_seen = s.now();
        d.adverts = 1;
        s.devices["AA"] = d;
    });
    device_tick(*studio);
    const auto published = events();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_THAT(published[0], HasSubstr(R"("type":"devices")"));
    EXPECT_THAT(published[0], HasSubstr(R"("device_id":"AA")"));

    // Dropping the only subscriber means this tick publishes nothing, and a new subscriber finds
    // no devices event held back for it.
    receiver.reset();
    device_tick(*studio);
    receiver = studio->events().subscribe();
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Ticks, WithoutASourceTheEngineTickDoesNothing) {
    make();
    // With no device chosen and no capture open, the engine tick neither publishes nor writes.
    engine_tick(*studio);
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_THAT(commands(), IsEmpty());
}

}  // namespace
}  // namespace movra::studio
