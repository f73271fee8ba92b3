/*
 * Drives the studio's workbench routes through a real HTTP server on loopback. Each test builds a
 * fresh studio, starts a server on it and posts JSON through a client bound to that server's port.
 * The first test checks the status and body of requests refused before any source is open, and
 * that none of them publishes an event or writes a table. The second opens a device and walks
 * design, check, save and field creation, comparing each answer with what is published. serve must
 * run before post or open_bike, since it makes the studio and the client.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "studio/api/routes.hpp"
#include "support/studio_fixture.hpp"
#include "support/http_client.hpp"
#include "os/file.hpp"

namespace movra::studio::test {
namespace {

class WorkbenchHttp : public StudioTest {
protected:
    void serve() {
        make();
        auto started = http::Server::start(build_router(studio), http::ServeOptions{0, std::chrono::seconds(15), 2});
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        // The client takes its port from the started server, so no fixed port is assumed here.
        client = std::make_unique<movra::test::HttpClient>(server->port());
    }

    // Chooses device "dev" with company id 0059 and records one advert, so that routes refusing
    // without a source have one.
    void open_bike() {
        choose("dev", false, "0059");
        studio->act([](Session& session, Outbox& out) {
            capture::Packet p;
            p.t = 100;
            p.mfr = "59009600";
            ASSERT_TRUE(session.record_line(p, out.events));
        });
    }

    // A request that gets no response comes back as status 0 with an empty body, so the status
    // expectation fails instead of the test reading an empty result.
    std::pair<unsigned, std::string> post(std::string_view target, std::string_view body) {
        auto response = client->post_json(target, body);
        if (!response) return {0, ""};
        return {response->status, response->body};
    }

    std::unique_ptr<http::Server> server;
    std::unique_ptr<movra::test::HttpClient> client;
};

TEST_F(WorkbenchHttp, RefusalsBeforeAnySourceIsOpen) {
    serve();
    const std::string no_source = R"({"error":"Choose a device or open a capture first."})";
    struct Case {
        const char* target;
        std::string body;
        unsigned status;
        std::string answer;  // the whole body, or a prefix ending in "*"
    };
    const std::vector<Case> cases = {
        {"/api/table/propose", "{}", 400, no_source},
        {"/api/table/design", R"({"comment":1,"mappings":[]})", 400, no_source},
        {"/api/table/check", R"({"yaml":"id: ["})", 200, R"({"compiled":false,"ok":false,"problems":*)"},
        {"/api/table/check", R"({"yaml":)" + json::to_text(json::Value(bike_table())) + "}", 400, no_source},
        {"/api/save", R"({"yaml":)" + json::to_text(json::Value(bike_table())) + "}", 400, no_source},
        {"/api/table/design", R"({"mappings":null})", 422, "Failed to deserialize the JSON body into the target type: *"},
        {"/api/table/design", R"({"mappings":[{"field":"power"}]})", 422, "*"},
        {"/api/table/design", R"({"stale_after_ms":"3000"})", 422, "*"},
        {"/api/save", R"({"yaml":"x","overwrite":"yes"})", 422, "*"},
        {"/api/save", R"({"yaml":"x","overwrite":null})", 422, "*"},
        {"/api/save", R"({"yaml":"x","yaml":"y"})", 422, "*"},
        {"/api/field", R"({"key":"x","name":"X","type":"int","decimals":256,"min":0,"max":1,"kind":"state","description":"d"})",
         422, "*"},
        {"/api/save", "not json", 400, "Failed to parse the request body as JSON: *"},
    };
    for (const Case& c : cases) {
        const auto [status, body] = post(c.target, c.body);
        EXPECT_EQ(status, c.status) << c.target << " " << c.body << " -> " << body;
        // A trailing "*" turns the answer into a prefix: "Failed to parse the request body as
        // JSON: *" compares only the text before the star, and a lone "*" compares nothing,
        // leaving only the status checked.
        if (c.answer.ends_with('*'))
            EXPECT_EQ(body.substr(0, c.answer.size() - 1), c.answer.substr(0, c.answer.size() - 1)) << c.body;
        else
            EXPECT_EQ(body, c.answer) << c.body;
    }
    // Refused requests must neither publish an event nor leave a file in the tables folder.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.root() / "tables"));
}

TEST_F(WorkbenchHttp, DesignCheckSaveAndFieldOverLoopback) {
    serve();
    open_bike();
    const auto [design_status, design_body] = post("/api/table/design", "{}");
    EXPECT_EQ(design_status, 200u);
    auto published = events();
    // Design publishes exactly one event, whose text is the same as the response body.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], design_body);
    EXPECT_EQ(design_body.rfind(R"({"design":{"id":null,"instance_expr":null,"instance_label":null,"mappings":[],)", 0), 0u)
        << design_body;

    const std::string yaml = json::to_text(json::Value(bike_table()));
    const auto [check_status, check_body] = post("/api/table/check", R"({"overwrite":true,"yaml":)" + yaml + "}");
    EXPECT_EQ(check_status, 200u);
    EXPECT_NE(check_body.find(R"("compiled":true)"), std::string::npos) << check_body;
    // The check answers but publishes nothing, so the count stays at one.
    ASSERT_EQ(events().size(), 1u);

    const auto [save_status, save_body] = post("/api/save", R"({"yaml":)" + yaml + "}");
    EXPECT_EQ(save_status, 200u);
    EXPECT_NE(save_body.find(R"("ok":true)"), std::string::npos) << save_body;
    EXPECT_TRUE(std::filesystem::exists(dir.root() / "tables/bike.capture.jsonl"));
    // Saving the same table again without overwrite is still a 200, reported through "exists" and
    // "ok" in the body rather than an error status.
    const auto [exists_status, exists_body] = post("/api/save", R"({"yaml":)" + yaml + "}");
    EXPECT_EQ(exists_status, 200u);
    EXPECT_EQ(exists_body.rfind(R"({"exists":true,"ok":false,"problems":["A table 'bike' already exists.)", 0), 0u);

    const std::string field = R"({"key":"torque","name":"Torque","unit":"Nm","type":"decimal","min":0,"max":200,)"
                              R"("kind":"instantaneous","description":"Twist.")";
    EXPECT_EQ(post("/api/field", field + R"(,"confirm_new":true})"),
              std::pair(200u, R"({"file":")" + os::display_path(dir.root() / "fields/torque.yaml") + R"(","id":3,"key":"torque"})"));
    // Without confirm_new, a key that already exists is refused with 400.
    EXPECT_EQ(post("/api/field", field + "}"), std::pair(400u, std::string(R"({"error":"A field 'torque' already exists."})")));

    // While a recording runs, saving is refused even with overwrite set.
    start_recording();
    EXPECT_EQ(post("/api/save", R"({"overwrite":true,"yaml":)" + yaml + "}"),
              std::pair(400u, std::string(R"({"error":"Stop the recording first."})")));
}

}  // namespace
}  // namespace movra::studio::test
