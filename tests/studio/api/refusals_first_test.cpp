// A request the session's state refuses whatever its body says is refused before the body is read:
// a body that does not even parse gets the state's refusal, and a note's body longer than any note
// is refused unread while recording. Refused on the head, a body is neither waited for nor held
// against the budget for bodies.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/routes_session.hpp"
#include "support/http_client.hpp"
#include "support/raw_client.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

class RefusalsFirst : public StudioTest {
protected:
    void SetUp() override {
        make();
        http::ServeOptions options{.port = 0};
        options.body_budget = BUDGET;
        auto started = http::Server::start(build_router(studio), options);
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    std::string post(std::string_view target, std::string_view body) {
        movra::test::HttpClient client(server->port());
        auto response = client.post_json(target, body);
        EXPECT_TRUE(response);
        return response ? std::to_string(response->status) + " " + response->body : "";
    }

    static constexpr std::size_t BUDGET = 8 << 20;
    std::unique_ptr<http::Server> server;
};

std::string error(std::string_view text) { return "400 {\"error\":\"" + std::string(text) + "\"}"; }

TEST_F(RefusalsFirst, TheStatesRefusalComesBeforeTheBodyIsRead) {
    const std::string not_json = "{\"text\": not json";
    const std::string connect_first = error("Connect to the device first (Tester \u2192 Connect).");
    struct Case {
        const char* target;
        std::string answer;
    };
    const Case without_source[] = {
        {"/api/note", error(CHOOSE_DEVICE)},
        {"/api/confirm", error(CHOOSE_DEVICE)},
        {"/api/write", connect_first},
        {"/api/note/withdraw", error(CHOOSE_DEVICE)},
        {"/api/note/restore", error(CHOOSE_DEVICE)},
    };
    for (const Case& c : without_source) EXPECT_EQ(post(c.target, not_json), c.answer) << c.target;

    choose("dev", false);
    const Case not_recording[] = {
        {"/api/note", error(NOTES_WHILE_RECORDING)},
        {"/api/confirm", error("Confirming is done while recording, with the device in front of you.")},
        {"/api/write", connect_first},
    };
    for (const Case& c : not_recording) EXPECT_EQ(post(c.target, not_json), c.answer) << c.target;

    start_recording();
    EXPECT_EQ(post("/api/note", "{\"text\":\"" + std::string(NOTE_MOST_BODY, 'x')), error(NOTE_TOO_LONG));
    EXPECT_EQ(post("/api/note", R"({"text":"power=150"})").substr(0, 4), "200 ");
}

// Large bodies begun on every route the state refuses, each announcing the whole budget: each is
// answered from its head while the test still holds the rest of its body, and another large body
// meanwhile takes the budget.
TEST_F(RefusalsFirst, BodiesTheStateRefusesAreAnsweredOnTheHeadAndHoldNoBudget) {
    const std::uint16_t port = server->port();
    const std::string head_end = "Content-Type: application/json\r\nContent-Length: " + std::to_string(BUDGET) +
                                 "\r\n\r\n{\"text\":\"" + std::string(64 * 1024, 'x');
    std::vector<std::unique_ptr<movra::test::RawClient>> held;
    for (const char* target : {"/api/note", "/api/confirm", "/api/write", "/api/note/withdraw", "/api/note/restore"}) {
        auto& client = held.emplace_back(std::make_unique<movra::test::RawClient>(port));
        ASSERT_TRUE(client->send(std::string("POST ") + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\n" + head_end));
        EXPECT_TRUE(client->wait_for("\"}")) << target << ": " << client->received().substr(0, 200);
        EXPECT_EQ(client->received().rfind("HTTP/1.1 400", 0), 0u) << target;
    }
    const std::string reads = R"({"exprs":["u8[0]"])" + std::string(BUDGET - 1024, ' ') + "}";
    EXPECT_EQ(post("/api/reads", reads).substr(0, 4), "200 ");
}

}  // namespace
}  // namespace movra::studio::test
