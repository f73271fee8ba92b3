/*
 * Tests the HTTP server over real loopback sockets: answers and keep-alive, how each bad request
 * is refused or closed and that the server keeps serving after it, which checks come first (Host
 * before routing, Origin before the body), head and idle deadlines, port fallback, leaks across
 * many starts and stops, and running out of file descriptors. Most tests drive the support
 * fixture's sample routes and use its `handled()` count to tell whether a handler ran. The helpers
 * here build raw request bytes, check that a fresh client is still served, and use bare sockets
 * where each client may hold only one descriptor.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/wait.hpp"

namespace movra::http {
namespace {

using test::HttpClient;
using test::HttpRequest;
using test::TestServer;

// Counts every entry the directory lists, "." and ".." included, so the result is only compared
// with another count of the same folder. A folder that cannot be opened gives 0. For /proc/self/fd
// the open directory shows its own descriptor, and it does so in every count alike.
std::size_t count_entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}

// Whether a fresh client is still answered: each bad request must leave the server serving.
void expect_serving(std::uint16_t port) {
    // A fresh connection, so nothing left over on the connection of the bad request can affect
    // this check.
    HttpClient client(port);
    auto response = client.get("/api/state");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body, R"({"ok":true})");
}

TEST(HttpServer, AnswersJsonAndKeepsTheConnection) {
    TestServer server;
    HttpClient client(server.port());
    for (int i = 0; i < 3; ++i) {
        auto response = client.get("/api/state");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200u);
        EXPECT_EQ(response->header("content-type"), "application/json");
        EXPECT_EQ(response->body, R"({"ok":true})");
        EXPECT_EQ(response->header("access-control-allow-origin"), "");
    }
    auto note = client.post_json("/api/note", R"({"text":"power=150"})");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->status, 200u);
    EXPECT_EQ(note->body, R"({"text":"power=150"})");
    // Three GETs and one POST on a single connection, each running its handler exactly once.
    EXPECT_EQ(server.handled(), 4);
}

// The bytes of one request as written: a content length for the body unless the headers give
// their own length or chunking.
std::string raw_request(std::string_view method, std::string_view target, std::string_view host,
                        std::vector<std::string> headers, std::string_view body) {
    // Every request written this way carries a Host line, so a test that needs no Host or a second
    // one must build its bytes by hand or add the extra header.
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n";
    bool framed = false;
    for (const std::string& header : headers) {
        out += header + "\r\n";
        // The check is a case-sensitive prefix match, so a framing header only counts when it is
        // spelled exactly "Content-Length" or "Transfer-Encoding".
        framed = framed || header.starts_with("Content-Length") || header.starts_with("Transfer-Encoding");
    }
    // Example: the body {"text":"a"} (12 bytes) with no framing header gains "Content-Length: 12".
    // An empty body gains nothing, so GETs go out without a length.
    if (!framed && !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + std::string(body);
}

// An answer whose body is its own text and then shared texts goes out whole, its length counted
// over every piece, and leaves the shared texts as they were for the next answer.
TEST(HttpServer, AnswersMadeOfSharedTextsAreWrittenWhole) {
    // 100,000 bytes, large enough that it is written across more than one chunk of socket output.
    auto shared = std::make_shared<const std::string>(std::string(100'000, 'r'));
    auto empty = std::make_shared<const std::string>();
    struct Case {
        const char* path;
        std::string text;
        std::vector<std::shared_ptr<const std::string>> after;
        std::string body;
    };
    // Expected lengths: /own is 5 + 100,000 + 1 = 100,006 bytes; /twice is 1 + 2 × 100,000 =
    // 200,001, since the empty piece between the two copies adds nothing.
    const std::vector<Case> cases = {
        {"/own", "{\"a\":", {shared, std::make_shared<const std::string>("}")}, "{\"a\":" + *shared + "}"},
        {"/shared", "", {shared}, *shared},
        {"/empty", "", {empty, empty}, ""},
        {"/twice", "[", {shared, empty, shared}, "[" + *shared + *shared},
    };
    Router router;
    for (const Case& c : cases) {
        // Each handler holds a reference into `cases`, which is declared before the server and so
        // is destroyed after it.
        router.add("GET", c.path, [&c](const Request&) -> Answer {
            Reply reply = reply_json_text(c.text);
            reply.after = c.after;
            return reply;
        });
    }
    auto server = Server::start(std::move(router), ServeOptions{.port = 0});
    ASSERT_TRUE(server);
    HttpClient client((*server)->port());
    // Two rounds: an answer that used up or changed a shared text would show its damage in the
    // second round.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            auto answer = client.get(c.path);
            ASSERT_TRUE(answer) << c.path;
            EXPECT_EQ(answer->status, 200u) << c.path;
            EXPECT_EQ(answer->header("content-length"), std::to_string(c.body.size())) << c.path;
            EXPECT_EQ(answer->body, c.body) << c.path;
        }
    }
    EXPECT_EQ(*shared, std::string(100'000, 'r'));
}

TEST(HttpServer, RefusalsOverTheWire) {
    TestServer server;
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    const std::string port = std::to_string(server.port());
    const std::string json = "Content-Type: application/json";
    // One byte past the limit, so the announced length alone is enough to refuse, and no body
    // needs to be sent.
    const std::string huge = "Content-Length: " + std::to_string(BODY_LIMIT + 1);
    const std::string host_refusal = "The Host header does not name this service.";
    const std::string too_large = "Failed to buffer the request body: length limit exceeded";
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        const char* reason;
        std::string body;  // "*" : any text that begins like a body refusal
        bool handler_runs;
    };
    // "403 before 404" shows that the Host check runs before routing. "403 two hosts" shows that a
    // second Host header is refused even when the first names this service.
    const Case cases[] = {
        {"415", raw_request("POST", "/api/note", own, {"Content-Type: text/plain"}, R"({"text":"a"})"), 415,
         "Unsupported Media Type", "Expected request with `Content-Type: application/json`", false},
        {"415 no type", raw_request("POST", "/api/note", own, {}, R"({"text":"a"})"), 415, "Unsupported Media Type",
         "Expected request with `Content-Type: application/json`", false},
        {"400 syntax", raw_request("POST", "/api/note", own, {json}, R"({"text":)"), 400, "Bad Request",
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8", false},
        {"422 missing", raw_request("POST", "/api/note", own, {json}, R"({"note":"a"})"), 422, "Unprocessable Entity",
         "Failed to deserialize the JSON body into the target type: missing field `text` at line 1 column 12", false},
        {"413 announced", raw_request("POST", "/api/note", own, {json, huge}, ""), 413, "Payload Too Large", too_large, false},
        {"413 on a GET route", raw_request("GET", "/api/state", own, {huge}, ""), 413, "Payload Too Large", too_large, false},
        {"413 chunked", raw_request("POST", "/api/note", own, {json, "Transfer-Encoding: chunked"}, "4000001\r\n"), 413,
         "Payload Too Large", too_large, false},
        {"400 bad chunk", raw_request("POST", "/api/note", own, {json, "Transfer-Encoding: chunked"}, "zz\r\n"), 400,
         "Bad Request", "*", false},
        {"404", raw_request("GET", "/api/nothing", own, {}, ""), 404, "Not Found", "", false},
        {"404 trailing slash", raw_request("GET", "/api/state/", own, {}, ""), 404, "Not Found", "", false},
        {"405", raw_request("GET", "/api/note", own, {}, ""), 405, "Method Not Allowed", "", false},
        {"403 foreign host", raw_request("GET", "/api/state", "evil.example:" + port, {}, ""), 403, "Forbidden", host_refusal,
         false},
        {"403 rebound name", raw_request("GET", "/api/state", "evil.example", {}, ""), 403, "Forbidden", host_refusal, false},
        {"403 other port", raw_request("GET", "/api/state", "127.0.0.1:1", {}, ""), 403, "Forbidden", host_refusal, false},
        {"403 before 404", raw_request("GET", "/api/nothing", "evil.example", {}, ""), 403, "Forbidden", host_refusal, false},
        {"403 two hosts", raw_request("GET", "/api/state", own, {"Host: evil.example"}, ""), 403, "Forbidden", host_refusal,
         false},
        {"403 no host", "GET /api/state HTTP/1.1\r\n\r\n", 403, "Forbidden", host_refusal, false},
        {"403 event stream", raw_request("GET", "/api/events", "evil.example:" + port, {}, ""), 403, "Forbidden",
         host_refusal, false},
        {"localhost", raw_request("GET", "/api/state", "localhost:" + port, {}, ""), 200, "OK", R"({"ok":true})", true},
        {"ipv6 loopback", raw_request("GET", "/api/state", "[::1]:" + port, {}, ""), 200, "OK", R"({"ok":true})", true},
        {"query missing", raw_request("GET", "/api/captures/download", own, {}, ""), 400, "Bad Request",
         "Failed to deserialize query string: missing field `name`", false},
        {"handler message", raw_request("GET", "/api/fail", own, {}, ""), 400, "Bad Request",
         R"({"error":"Choose a device first."})", true},
    };
    // One connection per case, so a refusal that closes its connection cannot affect the next
    // case. The handled count is compared as a difference for the same reason.
    for (const Case& c : cases) {
        int before = server.handled();
        HttpClient client(server.port());
        client.write_raw(c.request);
        auto response = client.read_response();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->reason, c.reason) << c.name;
        // A bad chunk's exact message is not fixed here, only its prefix.
        if (c.body == "*") {
            EXPECT_TRUE(response->body.starts_with("Failed to buffer the request body: ")) << response->body;
        } else {
            EXPECT_EQ(response->body, c.body) << c.name;
        }
        // Only refusals made before any handler that carry a body are required to be plain text.
        // The 404 and 405 answers have empty bodies, and the handler's own 400 is JSON.
        if (c.status >= 400 && !c.handler_runs && !response->body.empty()) {
            EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8") << c.name;
        }
        EXPECT_EQ(server.handled() - before, c.handler_runs ? 1 : 0) << c.name;
    }
    expect_serving(server.port());
}

TEST(HttpServer, RequestsFromOtherOriginsAreRefusedBeforeTheirBody) {
    TestServer server;
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    const std::string port = std::to_string(server.port());
    const std::string refused = R"({"error":"Requests from other pages are refused."})";
    struct Case {
        std::vector<std::string> origins;
        bool allowed;
    };
    // Only a plain-http origin whose loopback name carries the server's own port is allowed. A
    // second Origin header refuses the request even when the first one matches.
    const Case cases[] = {
        {{}, true},
        {{"Origin: http://127.0.0.1:" + port}, true},
        {{"Origin: http://localhost:" + port}, true},
        {{"Origin: http://[::1]:" + port}, true},
        {{"Origin: null"}, false},
        {{"Origin: http://127.0.0.1:1"}, false},
        {{"Origin: http://127.0.0.1"}, false},
        {{"Origin: https://127.0.0.1:" + port}, false},
        {{"Origin: http://evil.example:" + port}, false},
        {{"Origin: file://"}, false},
        {{"Origin: "}, false},
        {{"Origin: http://127.0.0.1:" + port, "Origin: null"}, false},
    };
    for (const Case& c : cases) {
        const std::string name = c.origins.empty() ? "none" : c.origins.back();
        const int before = server.handled();
        HttpClient client(server.port());
        std::vector<std::string> headers = c.origins;
        headers.push_back("Content-Type: application/json");
        if (c.allowed) {
            // Allowed requests send the whole body, so the handler runs and echoes it.
            client.write_raw(raw_request("POST", "/api/note", own, headers, R"({"text":"a"})"));
        } else {
            // Only part of the announced body is sent: the refusal cannot wait for the rest.
            headers.push_back("Content-Length: 100");
            client.write_raw(raw_request("POST", "/api/note", own, headers, R"({"te)"));
        }
        auto response = client.read_response();
        ASSERT_TRUE(response) << name;
        EXPECT_EQ(response->status, c.allowed ? 200u : 403u) << name;
        if (!c.allowed) {
            EXPECT_EQ(response->body, refused) << name;
            EXPECT_EQ(response->header("content-type"), "application/json") << name;
        }
        // A refused origin never reaches the handler.
        EXPECT_EQ(server.handled() - before, c.allowed ? 1 : 0) << name;
    }
    // A GET from another page is refused too; without an Origin it is served.
    HttpClient client(server.port());
    // Origin is checked on GET as well, not only on requests that have a body.
    client.write_raw(raw_request("GET", "/api/state", own, {"Origin: http://127.0.0.1:1"}, ""));
    auto get = client.read_response();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 403u);
    expect_serving(server.port());
}

// Each server has one short limit and one too long to be reached, so that what must be answered is
// answered however slowly this machine runs the client, and what must be closed is waited for.
TEST(HttpServer, ClosesConnectionsWhoseHeadIsLateOrThatIdleTooLong) {
    using std::chrono::milliseconds;
    // Ten minutes: longer than any test runs, so this limit is never the one that fires.
    constexpr milliseconds NEVER{600'000};
    EventChannel channel;
    std::atomic<int> handled{0};

    // Only the head deadline can fire here: the silent client sends nothing, and the partial one
    // sends a request line and Host but never the blank line that ends the head.
    auto late_heads = Server::start(test::sample_router(channel, handled),
                                    ServeOptions{.port = 0, .head_timeout = milliseconds(200), .idle_timeout = NEVER});
    ASSERT_TRUE(late_heads) << late_heads.error();
    const std::string host = "127.0.0.1:" + std::to_string((*late_heads)->port());
    HttpClient silent((*late_heads)->port());
    HttpClient partial((*late_heads)->port());
    partial.write_raw("GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n");
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(partial.wait_closed());

    // Only the idle deadline can fire here: it closes a connection once its answer has gone and no
    // next request has come within 300 ms.
    auto idling = Server::start(test::sample_router(channel, handled),
                                ServeOptions{.port = 0, .head_timeout = NEVER, .idle_timeout = milliseconds(300)});
    ASSERT_TRUE(idling) << idling.error();
    HttpClient idle((*idling)->port());
    auto answered = idle.get("/api/state");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200u);
    EXPECT_TRUE(idle.wait_closed());

    // A client that keeps sending requests is served each time on one connection.
    auto patient = Server::start(test::sample_router(channel, handled),
                                 ServeOptions{.port = 0, .head_timeout = NEVER, .idle_timeout = NEVER});
    ASSERT_TRUE(patient) << patient.error();
    HttpClient busy((*patient)->port());
    for (int i = 0; i < 3; ++i) {
        auto again = busy.get("/api/state");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200u);
    }
    // Checks that the idle closing ended only that one connection, not the listener.
    expect_serving((*idling)->port());
}

TEST(HttpServer, RaisesTheDescriptorSoftLimitToTheHardLimit) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // The soft limit is lowered to 128 below, which needs a hard limit well above that for the
    // raise to be visible.
    if (old.rlim_max < 256) GTEST_SKIP() << "the hard limit is too low to lower the soft one";
    rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Expected to lift the soft limit all the way to the hard limit, which is checked on the next
    // lines.
    EXPECT_TRUE(raise_descriptor_limit());
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, old.rlim_max);
    // Restores the process's own limits so later tests run as before.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

TEST(HttpServer, ExtractsPercentDecodedQueriesAndAttachments) {
    TestServer server;
    HttpClient client(server.port());
    // "+" and "%20" both decode to a space, and "%C3%A9" decodes to two raw bytes, which appear
    // unescaped in the filename. The unknown field x is ignored.
    auto response = client.get("/api/captures/download?x=1&name=my+ride%20%C3%A9.capture.jsonl");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->header("content-type"), "application/x-ndjson");
    EXPECT_EQ(response->header("content-disposition"), "attachment; filename=\"my ride \xC3\xA9.capture.jsonl\"");
    // A field given twice is refused rather than resolved to one of its values.
    auto twice = client.get("/api/captures/download?name=a&name=b");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 400u);
    EXPECT_EQ(twice->body, "Failed to deserialize query string: duplicate field `name`");
}

TEST(HttpServer, OptionalBodyRoute) {
    TestServer server;
    HttpClient client(server.port());
    // Without a body the optional field is reported as null, not refused as a missing body.
    auto bare = client.send(HttpRequest{"POST", "/api/record/start", {}, "", {}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 200u);
    EXPECT_EQ(bare->body, R"({"connect":null})");
    auto given = client.post_json("/api/record/start", R"({"connect":false})");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->body, R"({"connect":false})");
}

TEST(HttpServer, BadInputIsRefusedOrClosedAndOthersAreServedAfter) {
    TestServer server;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<unsigned> status;  // none: closed without an answer
        bool close_first = false;        // the client goes away right after sending
    };
    // 70,000 bytes in one header line, past the head limit, which is answered with 431.
    const std::string long_header = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n";
    // Cases with no status close without reading, so the server must cope with a peer that
    // vanishes mid-head or mid-body.
    const Case cases[] = {
        {"garbage line", "GARBAGE\r\n\r\n", 400u},
        {"bad version", "GET /api/state HTTP/9\r\n\r\n", 400u},
        {"header without colon", "GET /api/state HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400u},
        {"bad content length", "POST /api/note HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400u},
        {"absolute target", "GET http://127.0.0.1/api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400u},
        {"oversized header", long_header, 431u},
        {"body cut short",
         "POST /api/note HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"te",
         std::nullopt, true},
        {"gone mid-header", "POST /api/note HTTP/1.1\r\nHost: 127.0", std::nullopt, true},
        {"nothing at all", "", std::nullopt, true},
    };
    for (const Case& c : cases) {
        {
            HttpClient client(server.port());
            client.write_raw(c.bytes);
            if (c.close_first) {
                client.close();
            } else {
                auto response = client.read_response();
                ASSERT_TRUE(response) << c.name;
                EXPECT_EQ(response->status, *c.status) << c.name;
                EXPECT_TRUE(client.wait_closed()) << c.name;
            }
        }
        expect_serving(server.port());
    }
    // Each expect_serving GET runs the handler once; any bad input that reached a handler would
    // push the count higher.
    EXPECT_EQ(server.handled(), static_cast<int>(std::size(cases)));  // only the checks' GETs
}

TEST(HttpServer, BodyLongerThanAnnouncedIsTheNextRequest) {
    TestServer server;
    HttpClient client(server.port());
    std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    // Content-Length 12 covers exactly {"text":"a"}; "XYZ" and the blank line after it are then
    // parsed as a second request, which is malformed, so it gets 400 and a close.
    client.write_raw("POST /api/note HTTP/1.1\r\n" + host +
                     "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"text\":\"a\"}XYZ\r\n\r\n");
    auto first = client.read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200u);
    EXPECT_EQ(first->body, R"({"text":"a"})");
    auto second = client.read_response();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 400u);
    EXPECT_TRUE(client.wait_closed());
}

TEST(HttpServer, FallsBackToAFreePortWhenTheAskedOneIsTaken) {
    boost::asio::io_context ioc;
    // Holds a loopback port open so the server's request for it must fail.
    boost::asio::ip::tcp::acceptor holder(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    std::uint16_t taken = holder.local_endpoint().port();
    // Asks for the taken port; the server must fall back to a free port of its own rather than
    // fail to start.
    TestServer server(std::chrono::seconds(15), taken);
    EXPECT_NE(server.port(), taken);
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.server().url(), "http://127.0.0.1:" + std::to_string(server.port()));
    expect_serving(server.port());

    // A second server beside the first gets a port of its own, and both answer.
    TestServer second(std::chrono::seconds(15), server.port());
    EXPECT_NE(second.port(), server.port());
    expect_serving(second.port());
    expect_serving(server.port());
}

TEST(HttpServer, StartsAndStopsManyTimesLeavingNothingBehind) {
    // Thread and descriptor counts before any server, compared after 25 start–stop cycles to catch
    // anything left running or open.
    std::size_t threads = count_entries("/proc/self/task");
    std::size_t files = count_entries("/proc/self/fd");
    std::uint16_t last_port = 0;
    for (int i = 0; i < 25; ++i) {
        TestServer server;
        last_port = server.port();
        expect_serving(server.port());
        test::EventClient stream(server.port());  // stop must end it
        ASSERT_EQ(stream.head().status, 200u);
        ASSERT_TRUE(test::wait_until([&] { return server.channel().receiver_count() == 1; }));
        HttpClient idle(server.port());  // an idle keep-alive connection must not hold the stop
        ASSERT_TRUE(idle.get("/api/state"));
        server.server().stop();
        // Stopping must end an open event stream, not wait on it.
        EXPECT_TRUE(stream.ended());
        EXPECT_TRUE(idle.wait_closed());
    }
    EXPECT_EQ(count_entries("/proc/self/task"), threads);
    EXPECT_EQ(count_entries("/proc/self/fd"), files);
    // The port is free again.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor again(ioc);
    again.open(boost::asio::ip::tcp::v4());
    again.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    boost::system::error_code ec;
    again.bind({boost::asio::ip::address_v4::loopback(), last_port}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(HttpServer, StopLetsTheAnswerInProgressFinish) {
    TestServer server;
    std::optional<test::HttpResponse> answer;
    std::thread request([&] {
        HttpClient client(server.port());
        answer = client.get("/api/slow");
    });
    ASSERT_TRUE(test::wait_until([&] { return server.slow_entered(); }));
    // Stop runs on its own thread because it waits for the answer in progress, and that answer is
    // only released below.
    std::thread stopper([&] { server.server().stop(); });
    // Once the server takes no new connection the stop is under way; only then may the slow
    // handler answer.
    ASSERT_TRUE(test::wait_until([&] { return server.takes_no_requests(); }));
    server.release_slow();
    request.join();
    stopper.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
}

TEST(HttpServer, IntervalsRunAtOnceThenEveryPeriodAndEndWithTheServer) {
    auto server = std::make_unique<TestServer>();
    std::atomic<int> steps{0};
    // Every 1 ms, so at least five steps follow quickly. The count after stop must not grow even
    // once the server object is destroyed.
    server->server().every(std::chrono::milliseconds(1), [&] { ++steps; });
    ASSERT_TRUE(test::wait_until([&] { return steps.load() >= 5; }));
    server->server().stop();
    int after = steps.load();
    server.reset();
    EXPECT_EQ(steps.load(), after);
}

// A plain connected socket (one descriptor, unlike a client with its own io_context); -1 when
// the process can open no more.
int connect_raw(std::uint16_t port) {
    // Returns -1 both when no descriptor is left and when the connection fails, closing the socket
    // in the second case.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends GET /api/state on a plain socket and reads the answer's head; "" when none came within
// the deadline.
std::string get_raw(int fd, std::uint16_t port) {
    std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // A partial write counts as a failure, just like an error.
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
    // A 10-second receive timeout makes read fail rather than block forever, which this helper
    // reports as "".
    timeval deadline{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    std::string answer;
    char buffer[512];
    // Reads until the blank line that ends the head; any part of the body already read stays
    // appended.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return "";
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

TEST(HttpServer, RecoversWhenOutOfFileDescriptors) {
    TestServer server;
    // Accepted and answered before the limit is lowered, so this connection already holds one of
    // the server's descriptors.
    int idle = connect_raw(server.port());
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(get_raw(idle, server.port()).starts_with("HTTP/1.1 200 OK\r\n"));  // accepted, now idle

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // The server runs in this process and shares its descriptor limit; 64 above the current count
    // keeps the loop below short.
    low.rlim_cur = count_entries("/proc/self/fd") + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Every descriptor taken but one, which the next client socket takes: the server cannot
    // accept that connection.
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());
    taken.pop_back();
    int waiting = connect_raw(server.port());
    ASSERT_GE(waiting, 0);

    // The idle connection closes: the server accepts the waiting one and answers it.
    ::close(idle);
    EXPECT_TRUE(get_raw(waiting, server.port()).starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(waiting);
    for (int fd : taken) ::close(fd);
    // Restores the limit before the final check, so that fresh client has descriptors to use.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    expect_serving(server.port());
}

}  // namespace
}  // namespace movra::http
