// Nothing a peer sends can end the service or take more than its share: a parser's limits reached
// answer that request and close its connection, a body takes the budget once it has begun (and
// none when its route refuses it on the head), an answer is charged for all it keeps alive and one
// nobody reads (or reads too slowly) is one shared copy let go at the write deadline, and a
// handler that throws fails its own request only. HTTP as clients expect it: HEAD, nosniff,
// unframeable bodies.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/raw_client.hpp"
#include "support/wait.hpp"

namespace movra::http {
namespace {

using namespace std::chrono_literals;
using test::answers_state;
using test::BUSY_BODY;
using test::HttpClient;
using test::RawClient;
using test::Started;

constexpr std::string_view TOO_LARGE = "Failed to buffer the request body: length limit exceeded";

std::string host(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string chunked_head(std::uint16_t port, std::string_view encoding = "chunked") {
    return "POST /api/note HTTP/1.1\r\n" + host(port) +
           "Content-Type: application/json\r\nTransfer-Encoding: " + std::string(encoding) + "\r\n\r\n";
}

std::string chunk(std::string_view data, std::string_view extensions = "") {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + std::string(extensions) + "\r\n" + std::string(data) + "\r\n";
}

TEST(HttpPeer, ChunkLinesAndTrailersPastTheirLimitsAreRefusedAndTheServiceGoesOn) {
    test::TestServer server;
    const std::uint16_t port = server.port();
    const std::string body = R"({"text":"a"})";
    struct Case {
        const char* name;
        std::string request;
        unsigned status;
        std::string_view text;  // "" : the first line is enough
    };
    const Case cases[] = {
        {"a trailer field of 70,000 bytes",
         chunked_head(port) + chunk(body) + "0\r\nX-Pad: " + std::string(70'000, 'p') + "\r\n\r\n", 413, TOO_LARGE},
        {"a trailer section of many fields",
         [&] {
             std::string trailers;
             for (int i = 0; i < 2000; ++i) trailers += "X-" + std::to_string(i) + ": " + std::string(20, 't') + "\r\n";
             return chunked_head(port) + chunk(body) + "0\r\n" + trailers + "\r\n";
         }(),
         413, TOO_LARGE},
        {"a chunk extension of 70,000 bytes",
         chunked_head(port) + chunk(body, ";x=" + std::string(70'000, 'e')) + "0\r\n\r\n", 413, TOO_LARGE},
        {"small extensions and trailers are read", chunked_head(port) + chunk(body, ";a=b") + "0;c\r\nX-T: 1\r\n\r\n",
         200, R"({"text":"a"})"},
    };
    for (const Case& c : cases) {
        RawClient client(port);
        ASSERT_TRUE(client.connected()) << c.name;
        client.send(c.request);
        EXPECT_TRUE(client.wait_for(c.text)) << c.name << ": " << client.received().substr(0, 200);
        EXPECT_EQ(client.received().rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(client.wait_closed()) << c.name;
        }
        EXPECT_TRUE(answers_state(port)) << c.name;
    }
}

// A chunk's line that never ends: the server stops reading it at its limit, answers and closes,
// so what the client manages to send is bounded by the socket buffers, not by its patience.
TEST(HttpPeer, AnEndlessChunkExtensionIsReadOnlyToItsLimit) {
    test::TestServer server;
    for (int i = 0; i < 3; ++i) {
        RawClient client(server.port());
        ASSERT_TRUE(client.send(chunked_head(server.port()) + "1;x="));
        constexpr std::size_t FLOOD = std::size_t{256} << 20;
        const std::size_t sent = client.send_until_closed(std::string(64 * 1024, 'e'), FLOOD);
        EXPECT_LT(sent, FLOOD) << "the server read on past the limit";
        EXPECT_TRUE(client.wait_closed());
    }
    EXPECT_TRUE(answers_state(server.port()));
    EXPECT_EQ(server.handled(), 1);
}

TEST(HttpPeer, AnnouncedLengthsThatNeverComeHoldNoBudgetAndAreLetGo) {
    ServeOptions options{.port = 0};
    options.body_budget = 64 * 1024;
    options.body_start_timeout = 200ms;
    Started s(options);
    ASSERT_TRUE(s.server);
    // Four heads announce the whole budget each and send nothing.
    std::vector<std::unique_ptr<RawClient>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawClient>(s.port()));
        ASSERT_TRUE(stalled.back()->send("POST /api/note HTTP/1.1\r\n" + host(s.port()) +
                                         "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n"));
    }
    // Meanwhile other bodies are answered, each of them near the whole budget.
    for (int i = 0; i < 3; ++i) {
        HttpClient client(s.port());
        auto answer = client.post_json("/api/note", R"({"text":")" + std::string(60'000, 'n') + R"("})");
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200u) << i << ": " << answer->body.substr(0, 100);
    }
    // A body that has not begun within its time is let go.
    for (auto& client : stalled) {
        EXPECT_TRUE(client->wait_closed());
        EXPECT_EQ(client->received(), "");
    }
}

// A route that refuses on the head while `open` is false, and takes bodies of 1,000 bytes at most.
void add_guarded(Router& router, const std::atomic<bool>& open, std::atomic<int>& handled) {
    HeadRule rule;
    rule.refuse = [&open](const Request&) -> std::optional<Reply> {
        if (open) return std::nullopt;
        return plain_text(400, "Not now.");
    };
    rule.most_body = 1000;
    rule.too_long = plain_text(400, "Too long.");
    router.add("POST", "/guarded", [&handled](const Request& request) -> Answer {
        ++handled;
        return plain_text(200, "took " + std::to_string(request.body.size()));
    }, Runs::Serving, std::move(rule));
}

std::string guarded_head(std::uint16_t port, std::string_view length) {
    return "POST /guarded HTTP/1.1\r\n" + host(port) + "Content-Length: " + std::string(length) + "\r\n\r\n";
}

TEST(HttpPeer, ARefusalOnTheHeadComesAtOnceAndItsBodyIsNeitherKeptNorHeld) {
    std::atomic<bool> open{false};
    std::atomic<int> handled{0};
    ServeOptions options{.port = 0};
    options.body_budget = 1 << 20;
    Started s(options, [&](Router& router) { add_guarded(router, open, handled); });
    ASSERT_TRUE(s.server);
    const std::uint16_t port = s.port();
    // Heads that announce the whole budget: one sends nothing more, the others the start of
    // their bodies, the rest held by the test. Each is answered at once and let go.
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t begun : {std::size_t{0}, std::size_t{64} << 10, std::size_t{64} << 10, std::size_t{64} << 10}) {
        auto& client = held.emplace_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(client->send(guarded_head(port, std::to_string(std::size_t{1} << 20)) + std::string(begun, 'b')));
        EXPECT_TRUE(client->wait_for("Not now.")) << begun << ": " << client->received().substr(0, 200);
        EXPECT_EQ(client->received().rfind("HTTP/1.1 400", 0), 0u);
        EXPECT_TRUE(client->wait_closed());
    }
    // Meanwhile a body of nearly the whole budget is taken elsewhere.
    HttpClient other(port);
    auto answer = other.post_json("/api/note", R"({"text":")" + std::string((1 << 20) - 100, 'n') + R"("})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u) << answer->body.substr(0, 100);
    // A short body refused on the head is dropped and its connection goes on.
    HttpClient client(port);
    auto refused = client.post_json("/guarded", R"({"a":1})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, "Not now.");
    EXPECT_TRUE(answers_state(client));
    EXPECT_EQ(handled.load(), 0);

    // Open, the route's own limit holds, announced or chunked.
    open = true;
    RawClient announced(port);
    ASSERT_TRUE(announced.send(guarded_head(port, "1001")));
    EXPECT_TRUE(announced.wait_for("Too long.")) << announced.received().substr(0, 200);
    RawClient chunked(port);
    ASSERT_TRUE(chunked.send("POST /guarded HTTP/1.1\r\n" + host(port) + "Transfer-Encoding: chunked\r\n\r\n" +
                             chunk(std::string(600, 'c')) + chunk(std::string(600, 'c'))));
    EXPECT_TRUE(chunked.wait_for("Too long.")) << chunked.received().substr(0, 200);
    EXPECT_EQ(handled.load(), 0);
    auto taken = client.send({.method = "POST", .target = "/guarded", .body = std::string(1000, 'b')});
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->body, "took 1000");
}

TEST(HttpPeer, AnAnswerIsChargedForWhatItKeepsAliveAndPastTheBudgetTheNextIsRefusedUnbuilt) {
    // 32 MiB of text: more than the socket buffers of one connection hold, so every write stalls.
    // Each route's answer keeps a version of 40 MiB alive besides (counted, not made).
    auto text = std::make_shared<const std::string>(std::size_t{32} << 20, 't');
    auto version_a = std::make_shared<int>(1);
    auto version_b = std::make_shared<int>(2);
    std::atomic<int> built{0};
    ServeOptions options{.port = 0};
    options.answer_budget = std::size_t{100} << 20;
    Started s(options, [&](Router& router) {
        for (auto [path, version] : {std::pair{"/a", version_a}, std::pair{"/b", version_b}}) {
            router.add("GET", path, [text, version, &built](const Request& request) -> Answer {
                const std::vector<KeptAlive> kept(1, KeptAlive{version, std::size_t{40} << 20});
                if (!request.room_for(kept)) return service_busy();
                ++built;
                Reply reply = reply_json_text("");
                reply.after = {text};
                return reply;
            });
        }
    });
    ASSERT_TRUE(s.server);
    const long idle = text.use_count();
    auto ask = [&](std::string_view path) {
        auto client = std::make_unique<RawClient>(s.port());
        client->send("GET " + std::string(path) + " HTTP/1.1\r\n" + host(s.port()) + "\r\n");
        EXPECT_TRUE(client->wait_for("\r\n\r\n")) << path;
        return client;
    };
    // Two readers of nothing keep version A and the text: 72 MiB, each counted once.
    auto first = ask("/a");
    auto second = ask("/a");
    EXPECT_EQ(first->received().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(second->received().rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_TRUE(test::wait_until([&] { return text.use_count() == idle + 2 * 2; })) << text.use_count();
    // Version B would take 40 MiB more: refused before its handler builds anything.
    auto third = ask("/b");
    EXPECT_TRUE(third->wait_for(BUSY_BODY)) << third->received().substr(0, 200);
    EXPECT_EQ(third->received().rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_EQ(built.load(), 2);
    EXPECT_TRUE(answers_state(s.port()));
    // The readers gone, B is answered; alone, an answer is answered whatever it keeps.
    first.reset();
    second.reset();
    ASSERT_TRUE(test::wait_until([&] { return text.use_count() == idle; }));
    HttpClient client(s.port(), std::chrono::seconds(120));
    auto answer = client.get("/b");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(built.load(), 3);
}

TEST(HttpPeer, AReaderSlowerThanTheLeastRateIsLetGoBeforeTheWriteDeadline) {
    auto text = std::make_shared<const std::string>(std::size_t{32} << 20, 't');
    ServeOptions options{.port = 0};
    options.write_timeout = std::chrono::minutes(10);
    // High enough that what the reader's side holds (acknowledged, so taken) lasts it seconds.
    options.min_write_rate = 4 * 1024 * 1024;
    options.write_rate_window = 100ms;
    Started s(options, [text](Router& router) {
        router.add("GET", "/api/capture", [text](const Request&) -> Answer {
            Reply reply = reply_json_text("");
            reply.after = {text};
            return reply;
        });
    });
    ASSERT_TRUE(s.server);
    const long idle = text.use_count();
    // The reader takes a part of the answer, then nothing: its average since its start falls
    // under the rate long before the write deadline.
    RawClient reader(s.port());
    ASSERT_TRUE(reader.send("GET /api/capture HTTP/1.1\r\n" + host(s.port()) + "\r\n"));
    ASSERT_TRUE(reader.wait_for("HTTP/1.1 200"));
    while (reader.received().size() < std::size_t{1} << 20 && reader.read_for(20ms)) {
    }
    EXPECT_TRUE(test::wait_until([&] { return text.use_count() == idle; }, 30s)) << text.use_count();
    EXPECT_TRUE(reader.wait_closed());
    EXPECT_LT(reader.received().size(), text->size());
    EXPECT_TRUE(answers_state(s.port()));
}

TEST(HttpPeer, AnAnswerNobodyReadsIsOneSharedCopyLetGoAtTheWriteDeadline) {
    // 32 MiB: more than the socket buffers of one connection hold, so every write stalls.
    auto capture = std::make_shared<const std::string>(std::size_t{32} << 20, 'c');
    std::atomic<int> asked{0};
    auto add_capture = [&capture, &asked](Router& router) {
        router.add("GET", "/api/capture/file", [capture, &asked](const Request&) -> Answer {
            Reply reply = attachment("a.capture.jsonl", "application/x-ndjson", "");
            reply.after = {capture};
            ++asked;  // once the answer holds the text
            return reply;
        });
    };
    constexpr int CLIENTS = 12;
    auto ask_all = [](std::uint16_t port) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < CLIENTS; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            clients.back()->send("GET /api/capture/file HTTP/1.1\r\n" + host(port) + "\r\n");
        }
        return clients;
    };
    {
        // Each answer in flight holds the one text, never a copy of it (and so does its part of the
        // budget); the page is answered meanwhile.
        Started s(ServeOptions{.port = 0}, add_capture);
        ASSERT_TRUE(s.server);
        const long idle = capture.use_count();  // the test's and the route's
        auto readers_of_nothing = ask_all(s.port());
        EXPECT_TRUE(test::wait_until([&] { return capture.use_count() == idle + 2 * CLIENTS; })) << capture.use_count();
        EXPECT_TRUE(answers_state(s.port()));
    }
    ASSERT_EQ(capture.use_count(), 1);
    {
        // A write that makes no progress ends at its deadline: every answer made lets go of the
        // text while its client still reads nothing.
        ServeOptions options{.port = 0};
        options.write_timeout = 200ms;
        Started s(options, add_capture);
        ASSERT_TRUE(s.server);
        const long idle = capture.use_count();
        asked = 0;
        auto readers_of_nothing = ask_all(s.port());
        EXPECT_TRUE(test::wait_until([&] { return asked == CLIENTS && capture.use_count() == idle; }, 30s))
            << asked << " " << capture.use_count();
        EXPECT_TRUE(answers_state(s.port()));
    }
}

TEST(HttpPeer, AnswersPastTheirBudgetAreRefusedAsBusyAndSharedTextsCountOnce) {
    auto shared = std::make_shared<const std::string>(std::size_t{24} << 20, 's');
    ServeOptions options{.port = 0};
    options.answer_budget = std::size_t{40} << 20;
    Started s(options, [&shared](Router& router) {
        router.add("GET", "/own",
                   [](const Request&) -> Answer { return reply_json_text(std::string(std::size_t{24} << 20, 'o')); });
        router.add("GET", "/shared", [shared](const Request&) -> Answer {
            Reply reply = reply_json_text("");
            reply.after = {shared};
            return reply;
        });
    });
    ASSERT_TRUE(s.server);
    const long idle = shared.use_count();
    // Answers that nobody reads, held in flight: the shared text counts once however many hold it.
    std::vector<std::unique_ptr<RawClient>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(std::make_unique<RawClient>(s.port()));
        ASSERT_TRUE(holders.back()->send("GET /shared HTTP/1.1\r\n" + host(s.port()) + "\r\n"));
        ASSERT_TRUE(holders.back()->wait_for("HTTP/1.1 200")) << i;
    }
    // Each answer in flight holds the text, and so does its part of the budget.
    ASSERT_TRUE(test::wait_until([&] { return shared.use_count() == idle + 2 * 4; })) << shared.use_count();
    // A text of its own beyond what is left is refused; the page's small answers are not.
    RawClient own(s.port());
    ASSERT_TRUE(own.send("GET /own HTTP/1.1\r\n" + host(s.port()) + "\r\n"));
    EXPECT_TRUE(own.wait_for(BUSY_BODY)) << own.received().substr(0, 200);
    EXPECT_EQ(own.received().rfind("HTTP/1.1 503", 0), 0u);
    EXPECT_TRUE(answers_state(s.port()));
    // The holders gone, the budget is free again.
    holders.clear();
    ASSERT_TRUE(test::wait_until([&] { return shared.use_count() == idle; }));
    // A 24 MiB answer: a deadline no slow or sanitized build reaches.
    HttpClient client(s.port(), std::chrono::seconds(120));
    auto answer = client.get("/own");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200u);
    EXPECT_EQ(answer->body.size(), std::size_t{24} << 20);
}

TEST(HttpPeer, AHandlerThatThrowsFailsItsOwnRequestOnly) {
    Started s(ServeOptions{.port = 0}, [](Router& router) {
        router.add("GET", "/throws", [](const Request&) -> Answer { throw std::runtime_error("broken"); });
        router.add(
            "GET", "/throws/apart", [](const Request&) -> Answer { throw 42; }, Runs::Worker);
    });
    ASSERT_TRUE(s.server);
    for (const char* path : {"/throws", "/throws/apart"}) {
        HttpClient client(s.port());
        auto answer = client.get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 500u) << path;
        EXPECT_TRUE(client.wait_closed()) << path;
        EXPECT_TRUE(answers_state(s.port())) << path;
    }
}

// A body whose end cannot be found is refused and its connection closed: what follows the head
// is never served as a request of its own.
TEST(HttpPeer, ABodyThatCannotBeFramedClosesItsConnection) {
    test::TestServer server;
    const std::uint16_t port = server.port();
    const std::string smuggled = "GET /api/state HTTP/1.1\r\n" + host(port) + "\r\n";
    for (const char* encoding : {"chunked, gzip", "gzip", "identity"}) {
        const int before = server.handled();
        RawClient client(port);
        ASSERT_TRUE(client.send(chunked_head(port, encoding) + smuggled));
        EXPECT_TRUE(client.wait_closed()) << encoding << ": " << client.received();
        EXPECT_EQ(client.received().rfind("HTTP/1.1 400", 0), 0u) << encoding << ": " << client.received();
        EXPECT_EQ(client.received().find("HTTP/1.1", 1), std::string::npos) << encoding << ": " << client.received();
        EXPECT_EQ(server.handled(), before) << encoding;
    }
}

TEST(HttpPeer, HeadAnswersEveryGetRouteWithItsHeadAlone) {
    test::TestServer server;
    HttpClient client(server.port());
    for (const char* path : {"/api/state", "/api/fail", "/api/captures/download?name=a.jsonl"}) {
        auto get = client.get(path);
        auto head = client.send(test::HttpRequest{"HEAD", path, {}, "", std::nullopt});
        ASSERT_TRUE(get && head) << path;
        EXPECT_EQ(head->status, get->status) << path;
        EXPECT_EQ(head->headers, get->headers) << path;
        EXPECT_EQ(head->header("content-length"), std::to_string(get->body.size())) << path;
        EXPECT_EQ(head->body, "") << path;
    }
    // The event stream's head, and the connection goes on.
    auto stream = client.send(test::HttpRequest{"HEAD", "/api/events", {}, "", std::nullopt});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200u);
    EXPECT_EQ(stream->header("content-type"), "text/event-stream");
    EXPECT_EQ(server.channel().receiver_count(), 0u);
    // HEAD on a path without GET is a method the path does not have.
    auto post_only = client.send(test::HttpRequest{"HEAD", "/api/note", {}, "", std::nullopt});
    ASSERT_TRUE(post_only);
    EXPECT_EQ(post_only->status, 405u);
    auto after = client.get("/api/state");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, R"({"ok":true})");
}

TEST(HttpPeer, EveryAnswerSaysNosniff) {
    ServeOptions options{.port = 0};
    options.max_streams = 0;  // so that the event stream's refusal is seen as well
    Started s(options);
    ASSERT_TRUE(s.server);
    const std::uint16_t port = s.port();
    struct Case {
        const char* name;
        test::HttpRequest request;
        unsigned status;
    };
    const std::string huge = std::to_string(BODY_LIMIT + 1);
    const Case cases[] = {
        {"json", {"GET", "/api/state", {}, "", std::nullopt}, 200},
        {"attachment", {"GET", "/api/captures/download?name=a", {}, "", std::nullopt}, 200},
        {"handler message", {"GET", "/api/fail", {}, "", std::nullopt}, 400},
        {"refused body", {"POST", "/api/note", {{"Content-Type", "text/plain"}}, "x", std::nullopt}, 415},
        {"too large", {"POST", "/api/note", {{"Content-Length", huge}}, "", std::nullopt}, 413},
        {"not found", {"GET", "/nothing", {}, "", std::nullopt}, 404},
        {"method", {"GET", "/api/note", {}, "", std::nullopt}, 405},
        {"foreign host", {"GET", "/api/state", {}, "", "evil.example"}, 403},
        {"busy stream", {"GET", "/api/events", {}, "", std::nullopt}, 503},
    };
    for (const Case& c : cases) {
        HttpClient client(port);
        auto answer = client.send(c.request);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_EQ(answer->header("x-content-type-options"), "nosniff") << c.name;
    }
    test::TestServer server;
    test::EventClient stream(server.port());
    EXPECT_EQ(stream.head().status, 200u);
    EXPECT_EQ(stream.head().header("x-content-type-options"), "nosniff");
}

}  // namespace
}  // namespace movra::http
