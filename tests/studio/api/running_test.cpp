// The service's run: stopping it stops the server first (its event streams ended), then what the
// start set going, once however often it is called.

#include "studio/api/running.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/event_channel.hpp"
#include "http/server.hpp"
#include "support/http_client.hpp"
#include "support/http_fixture.hpp"
#include "support/wait.hpp"

namespace movra::studio {
namespace {

using http::EventChannel;
using http::ServeOptions;
using http::Server;

TEST(Running, StopsTheServerThenWhatTheStartSetGoingOnce) {
    EventChannel channel;
    std::atomic<int> handled{0};
    auto server =
        Server::start(movra::test::sample_router(channel, handled), ServeOptions{0, std::chrono::seconds(15), 2});
    ASSERT_TRUE(server);
    std::vector<std::string> order;
    movra::test::EventClient stream((*server)->port());
    ASSERT_TRUE(movra::test::wait_until([&] { return channel.receiver_count() == 1; }));
    Running running(std::move(*server), {[&] {
                        order.push_back(channel.receiver_count() == 0 ? "after the streams ended" : "too early");
                    }});
    EXPECT_EQ(running.url(), "http://127.0.0.1:" + std::to_string(running.port()));
    EXPECT_TRUE(running.stop());
    EXPECT_TRUE(running.stop());
    EXPECT_EQ(order, std::vector<std::string>{"after the streams ended"});
    EXPECT_TRUE(stream.ended());
}

}  // namespace
}  // namespace movra::studio
