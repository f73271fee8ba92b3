// Every request bounded in time and memory: a body must come whole within its deadline, bodies in
// flight share one budget, memory running out refuses a request instead of ending the process,
// and neither waiting bodies nor event streams take the room the page's own requests need.

#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/raw_client.hpp"
#include "support/wait.hpp"

namespace movra::http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::answers_state;
using test::BUSY_BODY;
using test::RawClient;
using test::Started;

std::string post_head(std::uint16_t port, std::size_t length, bool chunked = false,
                      std::string_view target = "/api/note") {
    std::string head = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Type: application/json\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
    return head + "\r\n";
}

// {"text":"xxx…"} of exactly `length` bytes.
std::string note_body(std::size_t length) { return R"({"text":")" + std::string(length - 11, 'x') + R"("})"; }

std::string chunked(const std::string& body) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

std::string get_request(std::uint16_t port, std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

TEST(HttpBounds, ABodyThatDoesNotComeWholeInTimeIsLetGo) {
    ServeOptions options{.port = 0};
    options.body_timeout = 300ms;
    Started s(options);
    ASSERT_TRUE(s.server);
    struct Case {
        const char* name;
        std::size_t sent_at_once;  // of the 1000 bytes the head announces
        bool trickle;              // then one byte at a time, never all of them in time
    };
    const Case cases[] = {{"no body at all", 0, false}, {"half a body", 500, false}, {"a trickled body", 0, true}};
    for (const Case& c : cases) {
        RawClient client(s.port());
        ASSERT_TRUE(client.connected());
        const std::string body = note_body(1000);
        ASSERT_TRUE(client.send(post_head(s.port(), body.size()) + body.substr(0, c.sent_at_once))) << c.name;
        bool closed = false;
        const auto end = Clock::now() + 10s;
        for (std::size_t next = c.sent_at_once; !closed && Clock::now() < end;) {
            if (c.trickle && next < body.size() && !client.send(body.substr(next++, 1))) break;
            closed = !client.read_for(20ms);
        }
        EXPECT_TRUE(closed || client.wait_closed()) << c.name;
        EXPECT_EQ(client.received(), "") << c.name;
    }
    EXPECT_EQ(s.handled.load(), 0);
    EXPECT_TRUE(answers_state(s.port()));
}

TEST(HttpBounds, BodiesPastTheBudgetAreRefusedAsBusy) {
    ServeOptions options{.port = 0};
    options.body_budget = 1000;
    Started s(options);
    ASSERT_TRUE(s.server);
    // 700 bytes of the budget held by a body of that length that has come 600 bytes far and stalls
    // there: begun, it holds its whole length. A probe of 401 bytes is refused once the holder is
    // counted (a probe read before it may have had the holder refused instead: then both go and the
    // holder comes again).
    std::unique_ptr<RawClient> holder;
    ASSERT_TRUE(test::wait_until([&] {
        if (!holder || !holder->received().empty()) {
            holder = std::make_unique<RawClient>(s.port());
            holder->send(post_head(s.port(), 700) + note_body(700).substr(0, 600));
        }
        RawClient probe(s.port());
        probe.send(post_head(s.port(), 401) + note_body(401));
        const bool refused = probe.wait_for(BUSY_BODY, 2s);
        holder->read_for(0ms);
        return refused && holder->received().empty();
    }));

    struct Case {
        const char* name;
        std::size_t length;
        bool chunked;
        bool busy;
    };
    const Case cases[] = {
        {"a length past what is left", 301, false, true},
        {"a length that fits exactly", 300, false, false},
        {"a chunked body that grows past it, its chunk lines counted", 295, true, true},
        {"a chunked body that fits, its chunk lines counted", 280, true, false},
    };
    for (const Case& c : cases) {
        RawClient client(s.port());
        const std::string body = note_body(c.length);
        ASSERT_TRUE(client.send(post_head(s.port(), body.size(), c.chunked) + (c.chunked ? chunked(body) : body)));
        if (c.busy) {
            EXPECT_TRUE(client.wait_for(BUSY_BODY)) << c.name << ": " << client.received();
            EXPECT_NE(client.received().find("HTTP/1.1 503"), std::string::npos) << c.name;
            EXPECT_NE(client.received().find("application/json"), std::string::npos) << c.name;
            EXPECT_TRUE(client.wait_closed()) << c.name;
        } else {
            EXPECT_TRUE(client.wait_for("\"}")) << c.name << ": " << client.received();
            EXPECT_EQ(client.received().rfind("HTTP/1.1 200", 0), 0u) << c.name;
        }
    }
    // The holder gone, its part of the budget is free again.
    holder.reset();
    EXPECT_TRUE(test::wait_until([&] {
        RawClient client(s.port());
        const std::string body = note_body(900);
        client.send(post_head(s.port(), body.size()) + body);
        return client.wait_for("\"}", 2s) && client.received().rfind("HTTP/1.1 200", 0) == 0;
    }));
}

TEST(HttpBounds, WaitingBodiesAndStreamsLeaveTheConnectionCapRoomForThePage) {
    struct Case {
        const char* name;
        bool streams;
    };
    for (const Case c : {Case{"bodies that never come", false}, Case{"event streams", true}}) {
        ServeOptions options{.port = 0};
        options.max_connections = 16;
        Started s(options);
        ASSERT_TRUE(s.server);
        std::vector<std::unique_ptr<RawClient>> clients;
        int streams = 0;
        int busy = 0;
        for (int i = 0; i < 16; ++i) {
            auto client = std::make_unique<RawClient>(s.port());
            if (c.streams) {
                ASSERT_TRUE(client->send(get_request(s.port(), "/api/events")));
                ASSERT_TRUE(client->wait_for("\r\n\r\n")) << c.name << " " << i;
                streams += client->received().rfind("HTTP/1.1 200", 0) == 0;
                if (client->received().rfind("HTTP/1.1 503", 0) == 0) busy += client->wait_for(BUSY_BODY);
            } else {
                ASSERT_TRUE(client->send(post_head(s.port(), 100) + "{"));
            }
            clients.push_back(std::move(client));
        }
        if (c.streams) {
            // Seven eighths of the connections at most are streams.
            EXPECT_EQ(streams, 14);
            EXPECT_EQ(busy, 2);
        } else {
            ASSERT_TRUE(test::wait_until([&] { return s.handled.load() == 0 && answers_state(s.port()); })) << c.name;
        }
        EXPECT_TRUE(answers_state(s.port())) << c.name;
        EXPECT_TRUE(answers_state(s.port())) << c.name;
        if (c.streams) {
            s.channel.publish("still");
            int got = 0;
            for (auto& client : clients) got += client->wait_for("data: still\n\n", 1s);
            EXPECT_EQ(got, 14);
        }
    }
}

TEST(HttpBounds, AThousandEventStreamsAndThePageStillAnswered) {
    (void)raise_descriptor_limit();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Both ends of every connection are in this process, and the server takes half the limit.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 2 * 1100 + 200)
        GTEST_SKIP() << "the descriptor limit " << limit.rlim_cur << " is too low";
    Started s(ServeOptions{.port = 0});
    ASSERT_TRUE(s.server);
    constexpr std::size_t STREAMS = 1000;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < STREAMS; ++i) {
        clients.push_back(std::make_unique<RawClient>(s.port()));
        ASSERT_TRUE(clients.back()->connected()) << i;
        ASSERT_TRUE(clients.back()->send(get_request(s.port(), "/api/events"))) << i;
    }
    ASSERT_TRUE(test::wait_until([&] { return s.channel.receiver_count() == STREAMS; }, 30s))
        << s.channel.receiver_count();
    EXPECT_TRUE(answers_state(s.port()));
    s.channel.publish("all");
    std::size_t got = 0;
    for (auto& client : clients) got += client->wait_for("data: all\n\n");
    EXPECT_EQ(got, STREAMS);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The server in a child process whose address space is limited: of many large bodies begun at once,
// the first that fit the budget come whole and are answered, the rest are refused as busy at once,
// and the child answers on and exits of itself when told.
TEST(HttpBounds, ManyLargeBodiesUnderAMemoryLimitTheFirstThatFitComplete) {
    constexpr std::size_t BUDGET = 128 << 20;
    int port_pipe[2];
    int quit_pipe[2];
    ASSERT_EQ(::pipe(port_pipe), 0);
    ASSERT_EQ(::pipe(quit_pipe), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(port_pipe[0]);
        ::close(quit_pipe[1]);
        EventChannel channel;
        std::atomic<int> handled{0};
        ServeOptions options{.port = 0};
        options.body_budget = BUDGET;
        auto server = Server::start(test::sample_router(channel, handled), options);
        if (!server) ::_exit(2);
        // What the process takes now, and a gigabyte more: far less than the bodies announced.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlim_t bytes = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
        rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        const std::uint16_t port = (*server)->port();
        if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
        char byte;
        while (::read(quit_pipe[0], &byte, 1) > 0) {
        }
        (void)(*server)->stop();
        ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(quit_pipe[0]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[0]);

    // Forty bodies of 60 MB begun at once, 2.4 GB in all: two fit in the budget, and the other
    // thirty-eight are refused at once, before the rest of them is sent.
    constexpr int BODIES = 40;
    constexpr std::size_t LENGTH = 60'000'000;
    constexpr std::size_t ADMITTED = BUDGET / LENGTH;
    // {"connect":true} spread over the length by blanks, answered in a few bytes.
    std::string body = R"({"connect":true)";
    body.resize(LENGTH - 1, ' ');
    body += '}';
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < BODIES; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->send(post_head(port, LENGTH, false, "/api/record/start") + body.substr(0, 1))) << i;
    }
    std::vector<RawClient*> waiting;
    ASSERT_TRUE(test::wait_until(
        [&] {
            waiting.clear();
            for (auto& client : clients) {
                client->read_for(0ms);
                if (client->received().find(BUSY_BODY) == std::string::npos) waiting.push_back(client.get());
            }
            return waiting.size() == ADMITTED;
        },
        30s))
        << waiting.size();
    for (auto& client : clients) {
        if (client->received().empty()) continue;
        EXPECT_EQ(client->received().rfind("HTTP/1.1 503", 0), 0u) << client->received();
        EXPECT_TRUE(client->wait_closed());
    }
    {
        RawClient small(port);
        const std::string small_body = note_body(1000);
        ASSERT_TRUE(small.send(post_head(port, small_body.size()) + small_body));
        EXPECT_TRUE(small.wait_for("\"}")) << small.received();
        EXPECT_EQ(small.received().rfind("HTTP/1.1 200", 0), 0u) << small.received();
    }
    // The admitted ones come whole and are answered.
    for (RawClient* client : waiting) ASSERT_TRUE(client->send(std::string_view(body).substr(1)));
    for (RawClient* client : waiting) {
        EXPECT_TRUE(client->wait_for(R"({"connect":true})")) << client->received().substr(0, 200);
        EXPECT_EQ(client->received().rfind("HTTP/1.1 200", 0), 0u) << client->received().substr(0, 200);
    }
    EXPECT_TRUE(answers_state(port));

    clients.clear();
    ::close(quit_pipe[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

}  // namespace
}  // namespace movra::http
