#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/wait.hpp"

namespace movra::http {
namespace {

using test::EventClient;
using test::TestServer;

// Opens a stream and waits until the server has subscribed it, so that what is published next
// reaches it.
std::unique_ptr<EventClient> open_stream(TestServer& server, std::size_t streams_before = 0) {
    auto client = std::make_unique<EventClient>(server.port());
    EXPECT_EQ(client->head().status, 200u);
    EXPECT_TRUE(test::wait_until([&] { return server.channel().receiver_count() == streams_before + 1; }));
    return client;
}

TEST(HttpEventStream, EachTextIsOneDataFrameInOrder) {
    TestServer server;
    server.channel().publish(R"({"type":"recording","on":true})");  // before any stream: nobody gets it
    auto first = open_stream(server);
    EXPECT_EQ(first->head().header("content-type"), "text/event-stream");
    EXPECT_EQ(first->head().header("cache-control"), "no-cache");
    server.channel().publish(R"({"type":"session"})");
    auto second = open_stream(server, 1);  // opened after the first text: gets only the later ones
    server.channel().publish(R"({"on":false,"type":"recording"})");

    EXPECT_EQ(first->next_frame(), "data: {\"type\":\"session\"}\n\n");
    EXPECT_EQ(first->next_frame(), "data: {\"on\":false,\"type\":\"recording\"}\n\n");
    EXPECT_EQ(second->next_frame(), "data: {\"on\":false,\"type\":\"recording\"}\n\n");
}

// A plain socket to the server, for a client the test clients do not play.
class RawSocket {
public:
    explicit RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~RawSocket() { ::close(fd_); }
    void write(std::string_view bytes) { EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // Reads until `got` holds `until` (true), or the peer closed / 10 s passed (false).
    bool read_until(std::string_view until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                return false;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    std::string got;
    bool closed = false;

private:
    int fd_;
};

TEST(HttpEventStream, AnHttp10ClientGetsPlainFramesAndTheStreamEndsByClosing) {
    TestServer server;
    RawSocket client(server.port());
    client.write("GET /api/events HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    ASSERT_TRUE(client.read_until("\r\n\r\n"));
    const std::string head = client.got.substr(0, client.got.find("\r\n\r\n") + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n")) << head;
    EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    ASSERT_TRUE(test::wait_until([&] { return server.channel().receiver_count() == 1; }));
    server.channel().publish(R"({"type":"session"})");
    server.channel().publish(R"({"on":false,"type":"recording"})");
    const std::string frames = "data: {\"type\":\"session\"}\n\ndata: {\"on\":false,\"type\":\"recording\"}\n\n";
    ASSERT_TRUE(client.read_until(head + frames)) << client.got;
    EXPECT_EQ(client.got, head + frames);
    server.channel().close();
    EXPECT_FALSE(client.read_until("never"));
    EXPECT_TRUE(client.closed);
    EXPECT_EQ(client.got, head + frames);
}

TEST(HttpEventChannel, ATextIsSharedByEveryReceiverAndTheRingIsBoundedByBytes) {
    EventChannel channel;
    auto first = channel.subscribe();
    auto second = channel.subscribe();
    channel.publish(std::string(1000, 'a'));
    EventText one, two;
    ASSERT_EQ(first->try_next(one), EventReceiver::Poll::Item);
    ASSERT_EQ(second->try_next(two), EventReceiver::Poll::Item);
    EXPECT_EQ(one.get(), two.get());

    // Far fewer texts than the ring's slots, but more bytes than it keeps: the oldest go.
    const std::size_t size = 10 * 1024 * 1024;
    for (int i = 0; i < 20; ++i) channel.publish(std::string(size, static_cast<char>('b' + i)));
    EXPECT_LE(channel.held_bytes(), EVENT_BYTES);
    EXPECT_EQ(channel.held_texts(), EVENT_BYTES / size);
    // The receiver that fell behind skips to the oldest text still held, then reads in order.
    EventText text;
    ASSERT_EQ(first->try_next(text), EventReceiver::Poll::Item);
    EXPECT_EQ(text->front(), static_cast<char>('b' + 20 - EVENT_BYTES / size));
    // A text larger than the whole bound is still delivered, alone.
    channel.publish(std::string(EVENT_BYTES + 1, 'z'));
    EXPECT_EQ(channel.held_texts(), 1u);
    while (second->try_next(text) == EventReceiver::Poll::Item) {}
    EXPECT_EQ(text->size(), EVENT_BYTES + 1);
}

TEST(HttpEventStream, KeepAliveCommentWhenNothingIsSent) {
    TestServer server(std::chrono::milliseconds(20));
    auto client = open_stream(server);
    EXPECT_EQ(client->next_frame(), ":\n\n");
    EXPECT_EQ(client->next_frame(), ":\n\n");
    server.channel().publish(R"({"type":"session"})");
    // Keep-alives may come before the text, never in place of it.
    std::optional<std::string> frame;
    do {
        frame = client->next_frame();
    } while (frame == ":\n\n");
    EXPECT_EQ(frame, "data: {\"type\":\"session\"}\n\n");
}

TEST(HttpEventStream, ASlowReaderSkipsWhatWasOverwrittenAndOthersGetEverything) {
    TestServer server;
    auto slow = open_stream(server);
    auto quick = open_stream(server, 1);
    // Far more than the ring and both sockets' buffers hold while the slow client reads nothing.
    const int count = 30000;
    const std::string pad(1000, 'x');
    std::vector<int> quick_seen;
    for (int i = 0; i < count; ++i) {
        server.channel().publish(R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + R"("})");
        // The quick client keeps up: read what has come so far now and then.
        if (i % 512 == 511) {
            for (int j = 0; j < 512; ++j) {
                auto frame = quick->next_frame();
                ASSERT_TRUE(frame);
                quick_seen.push_back(std::stoi(frame->substr(11)));
            }
        }
    }
    while (quick_seen.size() < count) {
        auto frame = quick->next_frame();
        ASSERT_TRUE(frame);
        quick_seen.push_back(std::stoi(frame->substr(11)));
    }
    for (int i = 0; i < count; ++i) ASSERT_EQ(quick_seen[i], i);

    std::vector<int> slow_seen;
    while (slow_seen.empty() || slow_seen.back() != count - 1) {
        auto frame = slow->next_frame();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->starts_with("data: {\"n\":")) << *frame;
        slow_seen.push_back(std::stoi(frame->substr(11)));
    }
    EXPECT_LT(slow_seen.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 1; i < slow_seen.size(); ++i) ASSERT_LT(slow_seen[i - 1], slow_seen[i]);
}

TEST(HttpEventStream, AClientThatGoesAwayEndsItsStream) {
    TestServer server;
    auto staying = open_stream(server);
    auto leaving = open_stream(server, 1);
    leaving->close();
    EXPECT_TRUE(test::wait_until([&] { return server.channel().receiver_count() == 1; }));
    server.channel().publish(R"({"type":"session"})");
    EXPECT_EQ(staying->next_frame(), "data: {\"type\":\"session\"}\n\n");
}

TEST(HttpEventStream, AClosedChannelEndsTheStream) {
    TestServer server;
    auto client = open_stream(server);
    server.channel().close();
    EXPECT_TRUE(client->ended());
}

TEST(HttpEventStream, StopWithStreamsOpenEndsThemAndReturns) {
    TestServer server;
    std::vector<std::unique_ptr<EventClient>> clients;
    for (std::size_t i = 0; i < 20; ++i) clients.push_back(open_stream(server, i));
    ASSERT_TRUE(server.server().stop());
    for (auto& client : clients) EXPECT_TRUE(client->ended());
    EXPECT_EQ(server.channel().receiver_count(), 0u);
}

TEST(HttpEventStream, StopReturnsWhileAStreamWaitsOnAClientThatReadsNothing) {
    TestServer server;
    auto stuck = open_stream(server);
    // More than the socket buffers hold: the server's write to this client cannot finish.
    const std::string text = R"({"pad":")" + std::string(4000, 'x') + R"("})";
    for (int i = 0; i < 20000; ++i) server.channel().publish(text);
    ASSERT_TRUE(server.server().stop());
    EXPECT_EQ(server.channel().receiver_count(), 0u);
}

}  // namespace
}  // namespace movra::http
