// What the service keeps and answers for a source is for the source it was asked of: work held
// after it took the source's lines, while another capture of the same file, name and header is
// opened, neither leaves its design or draft on the new one nor answers as if it were of it.

#include <functional>
#include <future>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "studio/api/routes_source.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/design_rows.hpp"
#include "studio/workbench/draft_check.hpp"
#include "support/gate.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

// The same header and name for both captures; A notifies on 2ad2, B on 2acd.
std::string capture_of(std::string_view chr) {
    const auto packet = [&](int t, std::string_view data) {
        return R"({"type":"packet","t":)" + std::to_string(t) + R"(,"kind":"notify","chr":")" + std::string(chr) +
               R"(","data":")" + std::string(data) + "\"}\n";
    };
    return R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"Trainer"}})"
           "\n" +
           packet(10, "0102") + packet(20, "0304");
}

class SourceIdentity : public StudioTest {
protected:
    void open_capture(std::string_view chr) {
        captures.write("trainer.capture.jsonl", capture_of(chr));
        ASSERT_TRUE(api_session(*studio, {.capture = (captures.root() / "trainer.capture.jsonl").string()}));
    }
};

TEST_F(SourceIdentity, WorkOnACaptureClosedMeanwhileSaysSoAndLeavesNothingOnTheNextOne) {
    dir.table("trainer", notify_table("trainer", "1826", "2ad2", "power", "u16le[0]"));
    TableDesign design;
    design.mappings = {{"power", "u16le[0]", std::nullopt}};
    design.stream = "2ad2";
    using Work = std::function<std::expected<json::Value, std::string>(Studio&)>;
    struct Case {
        std::string_view work;  // as the holding_lines hook names it
        Work run;
    };
    const Case cases[] = {
        {"design", [&](Studio& s) { return api_table_design(s, design); }},
        {"design", [&](Studio& s) { return api_table_propose(s, design); }},
        {"design rows",
         [](Studio& s) -> std::expected<json::Value, std::string> {
             auto text = design_rows(s, 0);
             if (!text) return std::unexpected(text.error());
             return json::Value(*text);
         }},
        {"check",
         [](Studio& s) { return check_draft_table(s, notify_table("trainer", "1826", "2ad2", "power", "u16le[0]")); }},
        {"solve", [](Studio& s) { return api_solve(s, {"2ad2"}); }},
        {"series",
         [](Studio& s) {
             return api_series(s, SeriesReq{"2ad2", "u8[0]"});
         }},
        {"similar", [](Studio& s) { return api_similar(s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work);
        movra::test::Gate gate;
        holding_lines = [&](std::string_view work) {
            if (work == c.work) gate.arrive_and_wait();
        };
        make();
        open_capture("2ad2");
        // The rows are of the design kept for A.
        if (c.work == "design rows") {
            ASSERT_TRUE(api_table_design(*studio, design));
        }
        auto answer = std::async(std::launch::async, [&] { return c.run(*studio); });
        ASSERT_TRUE(gate.wait_arrived(1));
        open_capture("2acd");
        gate.open();
        const auto answered = answer.get();
        EXPECT_EQ(answered ? text_of(*answered) : answered.error(), SOURCE_CLOSED);
        EXPECT_FALSE(read([](Session& s) { return s.source->draft.has_value() || s.source->design.has_value(); }));
        holding_lines = nullptr;
    }
}

}  // namespace
}  // namespace movra::studio::test
