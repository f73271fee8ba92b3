// The server under long work and many connections: handlers that run on the workers leave the
// threads that serve requests free, a stop still lets them answer, and the cap on connections
// closes the connection idle the longest, or a new one when every connection is busy.

#include "http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/wait.hpp"

namespace movra::http {
namespace {

using test::answers_state;
using test::HttpClient;
using test::HttpResponse;
using test::TestServer;

// `count` GET /api/long, each on its own connection and thread; no answer for one whose
// connection was refused.
struct LongRequests {
    std::vector<std::optional<HttpResponse>> answers;
    std::vector<std::thread> threads;

    LongRequests(std::uint16_t port, int count) : answers(static_cast<std::size_t>(count)) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            threads.emplace_back([this, port, i] {
                try {
                    answers[i] = HttpClient(port, std::chrono::seconds(30)).get("/api/long");
                } catch (const std::exception&) {
                }
            });
        }
    }
    void join() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
    ~LongRequests() { join(); }
};

TEST(HttpCapacity, QuickRoutesAndStreamsAnswerWhileLongWorkTakesEveryWorker) {
    TestServer server;  // two threads serve requests, two workers
    test::EventClient stream(server.port());
    ASSERT_EQ(stream.head().status, 200u);
    ASSERT_TRUE(test::wait_until([&] { return server.channel().receiver_count() == 1; }));

    // More long requests than threads that serve requests: both workers busy, one waiting.
    LongRequests slow(server.port(), 3);
    ASSERT_TRUE(test::wait_until([&] { return server.long_entered() == 2; }));

    HttpClient quick(server.port());
    EXPECT_TRUE(answers_state(quick));
    server.channel().publish("during");
    EXPECT_EQ(stream.next_frame(), "data: during\n\n");
    EXPECT_EQ(server.long_entered(), 2);

    server.release_slow();
    slow.join();
    EXPECT_EQ(server.long_entered(), 3);
    for (const auto& answer : slow.answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200u);
        EXPECT_EQ(answer->body, R"({"ok":true})");
    }
    EXPECT_TRUE(answers_state(quick));
}

TEST(HttpCapacity, StopLetsTheLongWorkInProgressAnswer) {
    TestServer server;
    LongRequests slow(server.port(), 3);
    ASSERT_TRUE(test::wait_until([&] { return server.long_entered() == 2; }));
    std::thread stopper([&] { server.server().stop(); });
    // Once the server takes no new connection the stop is under way; only then may the work end.
    ASSERT_TRUE(test::wait_until([&] { return server.takes_no_requests(); }));
    server.release_slow();
    slow.join();
    stopper.join();
    // The two that ran are answered; the third is too when the server had read it before the stop
    // (it waited for a worker), else its connection was refused or closed unanswered.
    int answered = 0;
    for (const auto& answer : slow.answers) {
        if (!answer) continue;
        ++answered;
        EXPECT_EQ(answer->status, 200u);
    }
    EXPECT_GE(answered, 2);
}

std::unique_ptr<Server> capped_server(EventChannel& channel, std::atomic<int>& handled, std::size_t cap) {
    ServeOptions options{.port = 0};
    options.max_connections = cap;
    auto started = Server::start(test::sample_router(channel, handled), options);
    if (!started) ADD_FAILURE() << started.error();
    return started ? std::move(*started) : nullptr;
}

TEST(HttpCapacity, AConnectionOverTheCapClosesTheOneIdleTheLongest) {
    EventChannel channel;
    std::atomic<int> handled{0};
    auto server = capped_server(channel, handled, 3);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();

    HttpClient silent(port);  // idle since its accept: it never sends a head
    HttpClient second(port);
    ASSERT_TRUE(answers_state(second));
    HttpClient third(port);
    ASSERT_TRUE(answers_state(third));

    HttpClient fourth(port);
    EXPECT_TRUE(answers_state(fourth));
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(answers_state(third));
    EXPECT_TRUE(answers_state(second));

    // The fourth is the newest connection but has been idle the longest now.
    HttpClient fifth(port);
    EXPECT_TRUE(answers_state(fifth));
    EXPECT_TRUE(fourth.wait_closed());
    EXPECT_TRUE(answers_state(second));
    EXPECT_TRUE(answers_state(third));
    EXPECT_TRUE(answers_state(fifth));
}

TEST(HttpCapacity, WhenEveryConnectionIsBusyTheNewOneIsClosedAndStreamsGoOn) {
    EventChannel channel;
    std::atomic<int> handled{0};
    auto server = capped_server(channel, handled, 2);
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();

    std::optional<test::EventClient> first(std::in_place, port);
    test::EventClient second(port);
    ASSERT_EQ(first->head().status, 200u);
    ASSERT_EQ(second.head().status, 200u);
    ASSERT_TRUE(test::wait_until([&] { return channel.receiver_count() == 2; }));

    HttpClient refused(port);
    EXPECT_FALSE(refused.get("/api/state"));
    channel.publish("still");
    EXPECT_EQ(first->next_frame(), "data: still\n\n");
    EXPECT_EQ(second.next_frame(), "data: still\n\n");

    // Once the stream's connection has closed, a new one is served.
    first.reset();
    EXPECT_TRUE(test::wait_until([&] {
        HttpClient next(port, std::chrono::seconds(2));
        return answers_state(next);
    }));
}

}  // namespace
}  // namespace movra::http
