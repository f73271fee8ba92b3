// The route table is the one list of the service's routes: the guide as served lists exactly its
// rows (made from it), and every row it gives is one the router answers.

#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "page/assets.hpp"
#include "studio/api/routes.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

constexpr std::string_view LIST_INTRO = "The Studio's routes, in the order the service lists them:\n\n```text\n";

// The served guide's list: one line a route, method, path and what it does, apart by blanks.
std::vector<std::string> guide_list(std::string_view guide) {
    const std::size_t start = guide.find(LIST_INTRO);
    if (start == std::string_view::npos) {
        ADD_FAILURE() << "the guide has no list of routes";
        return {};
    }
    const std::size_t from = start + LIST_INTRO.size();
    const std::size_t end = guide.find("```", from);
    std::vector<std::string> out;
    std::istringstream in{std::string(guide.substr(from, end - from))};
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string method;
        std::string path;
        std::string help;
        words >> method >> path >> std::ws;
        std::getline(words, help);
        out.push_back(method + " " + path + " | " + help);
    }
    return out;
}

class RouteListServed : public StudioTest {};

TEST_F(RouteListServed, EveryRowIsOneTheRouterAnswers) {
    make();
    const http::Router router = build_router(studio);
    const std::vector<RouteInfo> rows = route_list();
    ASSERT_FALSE(rows.empty());
    for (const RouteInfo& r : rows) {
        EXPECT_TRUE(std::holds_alternative<const http::Router::Route*>(router.find(r.method, r.path)))
            << r.method << " " << r.path;
        // The page's fixed texts are named with their type; the API's routes are not.
        EXPECT_EQ(r.content_type.empty(), r.path.starts_with("/api/") && r.path != "/api/guide") << r.path;
        EXPECT_FALSE(r.help.empty()) << r.path;
    }
    EXPECT_FALSE(std::holds_alternative<const http::Router::Route*>(router.find("POST", "/api/unlisted")));
}

TEST(RouteList, TheServedGuideListsEveryRowOfTheTableInItsOrder) {
    std::vector<std::string> table;
    for (const RouteInfo& r : route_list())
        table.push_back(std::string(r.method) + " " + std::string(r.path) + " | " + std::string(r.help));
    EXPECT_EQ(guide_list(guide_text()), table);
    // Around the list, the guide is served as written.
    const std::string_view written = page::guide();
    const std::size_t list = written.find(LIST_INTRO) + LIST_INTRO.size();
    EXPECT_EQ(guide_text().substr(0, list), written.substr(0, list));
    EXPECT_TRUE(guide_text().ends_with(written.substr(written.find("```", list))));
}

}  // namespace
}  // namespace movra::studio::test
