// A request the session's state refuses whatever its body says is refused before the body is read:
// a body that does not even parse gets the state's refusal, and a note's body longer than any note
// is refused unread while recording. Refused on the head, a body is neither waited for nor held
// against the budget for bodies.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/routes_workbench.hpp"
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

// Every byte of `bytes` bytes of text written as a six-character escape: the longest JSON string
// such a text can be.
std::string escaped_text(std::size_t bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes; ++i) out += "\\u0041";
    return out + '"';
}

// The largest design: the most mappings, their texts the most bytes in all, each byte escaped, laid
// out for reading.
std::string largest_design() {
    const std::size_t field = 8;
    const std::size_t expr_bytes = DESIGN_MOST_BYTES - DESIGN_MOST_MAPPINGS * field;
    std::string body = "{\n  \"id\": null,\n  \"name\": null,\n  \"mappings\": [";
    for (std::size_t m = 0; m < DESIGN_MOST_MAPPINGS; ++m) {
        const std::size_t expr = expr_bytes / DESIGN_MOST_MAPPINGS + (m < expr_bytes % DESIGN_MOST_MAPPINGS ? 1 : 0);
        body += m == 0 ? "\n    " : ",\n    ";
        body += "{\"field\": " + escaped_text(field) + ", \"expr\": " + escaped_text(expr) + ", \"only_when\": null}";
    }
    return body + "\n  ],\n  \"stale_after_ms\": 5000,\n  \"stream\": null\n}";
}

// A route whose text is bounded refuses, on its head, a body that cannot hold a text within the
// bound: one that announces more is answered before a byte of it is sent, and a chunked one as soon
// as it grows past the bound, before it ends. The largest text, every byte escaped, still passes,
// and a text one byte too long is refused for itself.
TEST_F(RefusalsFirst, ABodyThatCannotHoldATextWithinTheBoundIsRefusedOnItsHead) {
    choose("dev", false);
    const std::uint16_t port = server->port();
    const std::string table_largest = "{\"yaml\": " + escaped_text(DRAFT_MOST_BYTES) + ", \"overwrite\": false}";
    const std::string table_over = "{\"yaml\":\"" + std::string(DRAFT_MOST_BYTES + 1, 'A') + "\"}";
    const std::string design_over = "{\"mappings\":[{\"field\":\"power\",\"expr\":\"" +
                                    std::string(DESIGN_MOST_BYTES, 'A') + "\"}]}";
    struct Case {
        const char* target;
        std::size_t most;
        std::string message;
        std::string largest;
        std::string over;
        const char* answered;  // how the largest is answered: by the route itself
    };
    const Case cases[] = {
        {"/api/table/check", TABLE_MOST_BODY, table_too_long(), table_largest, table_over, "200 {\"compiled\":false"},
        {"/api/save", TABLE_MOST_BODY, table_too_long(), table_largest, table_over, "200 {\"ok\":false"},
        {"/api/table/propose", DESIGN_MOST_BODY, design_too_long(), largest_design(), design_over, "200 {\"id\""},
        {"/api/table/design", DESIGN_MOST_BODY, design_too_long(), largest_design(), design_over, "200 {\"design\""},
    };
    const std::string head_start = " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nContent-Type: application/json\r\n";
    for (const Case& c : cases) {
        const std::string refused = error(c.message);
        // Announced: the head alone is answered.
        movra::test::RawClient announced(port);
        ASSERT_TRUE(announced.send(std::string("POST ") + c.target + head_start +
                                   "Content-Length: " + std::to_string(c.most + 1) + "\r\n\r\n"));
        EXPECT_TRUE(announced.wait_for("\"}")) << c.target << ": " << announced.received().substr(0, 200);
        EXPECT_NE(announced.received().find("HTTP/1.1 400"), std::string::npos) << c.target;
        EXPECT_NE(announced.received().find(refused.substr(4)), std::string::npos) << c.target;

        // Chunked: answered once the chunks pass the bound, the body never ended.
        movra::test::RawClient chunked(port);
        ASSERT_TRUE(chunked.send(std::string("POST ") + c.target + head_start + "Transfer-Encoding: chunked\r\n\r\n"));
        const std::size_t piece = 64 * 1024;
        for (std::size_t sent = 0; sent <= c.most;) {
            const std::size_t n = std::min(piece, c.most + 1 - sent);
            if (!chunked.send(fmt::format("{:x}\r\n{}\r\n", n, std::string(n, ' ')))) break;
            sent += n;
        }
        EXPECT_TRUE(chunked.wait_for("\"}")) << c.target << ": " << chunked.received().substr(0, 200);
        EXPECT_NE(chunked.received().find(refused.substr(4)), std::string::npos) << c.target;

        // The largest text passes the head; a text past the bound is refused once read.
        EXPECT_LE(c.largest.size(), c.most) << c.target;
        const std::string largest = post(c.target, c.largest);
        EXPECT_EQ(largest.rfind(c.answered, 0), 0u) << c.target << ": " << largest.substr(0, 200);
        EXPECT_EQ(post(c.target, c.over), refused) << c.target;
    }
}

}  // namespace
}  // namespace movra::studio::test
