// A request the session's state refuses whatever its body says is refused before the body is read:
// a body that does not even parse gets the state's refusal, and a note's body longer than any note
// is refused unread while recording.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/routes_session.hpp"
#include "support/http_client.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

class RefusalsFirst : public StudioTest {
protected:
    void SetUp() override {
        make();
        auto started = http::Server::start(build_router(studio), {.port = 0});
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    std::string post(std::string_view target, std::string_view body) {
        movra::test::HttpClient client(server->port());
        auto response = client.post_json(target, body);
        EXPECT_TRUE(response);
        return response ? std::to_string(response->status) + " " + response->body : "";
    }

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

}  // namespace
}  // namespace movra::studio::test
