// The summary's counts are kept between summaries and brought up to date from the lines appended
// since: through appends, notes, withdrawals, restorals, a source cut back to its header and a
// source replaced, they equal a count over every line.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/withdrawals.hpp"
#include "json/write.hpp"
#include "studio/state/streams.hpp"
#include "studio/state/studio.hpp"
#include "support/capture_packets.hpp"

namespace movra::studio {
namespace {

using ::movra::test::adv;
using ::movra::test::notify;

capture::Line counts_header() {
    capture::Header h = capture::make_header({std::string("Bike"), std::string("0059"), {}});
    h.started = "2025-12-12T00:00:00Z";
    return h;
}

capture::Note counts_note(std::uint64_t t, std::string text) { return capture::Note{t, std::move(text), {}}; }

// The counts over every line, made the plain way.
json::Value recount(const std::vector<capture::Line>& lines) {
    const capture::Withdrawals withdrawals(lines);
    std::uint64_t notes = 0;
    std::uint64_t confirms = 0;
    for (const capture::Line& line : lines) {
        const auto* n = std::get_if<capture::Note>(&line);
        notes += n && !withdrawals.skips(*n);
        confirms += std::holds_alternative<capture::Confirm>(line);
    }
    json::Array streams;
    for (const auto& [key, packets] : count_sources(lines))
        streams.push_back(json::object({{"key", key}, {"packets", packets}}));
    return json::object({{"confirms", confirms}, {"notes", notes}, {"streams", std::move(streams)}});
}

json::Value counts_of(const json::Value& summary) {
    const json::Object& o = summary.as_object();
    return json::object({{"confirms", *o.find("confirms")}, {"notes", *o.find("notes")}, {"streams", *o.find("streams")}});
}

class SummaryCountsTest : public testing::Test {
protected:
    Session session{[] { return Instant{}; }};

    SourceLines& lines() { return session.source->lines; }

    // The kept summary equals the counts over every line, and a source that counts from nothing.
    void expect_counted(const std::string& step) {
        const json::Value summary = session.summary_json();
        EXPECT_EQ(json::to_text(counts_of(summary)), json::to_text(recount(lines()))) << step;
        Session fresh{[] { return Instant{}; }};
        fresh.source.emplace();
        fresh.source->name = session.source->name;
        fresh.source->lines = lines();
        EXPECT_EQ(json::to_text(summary), json::to_text(fresh.summary_json())) << step;
    }
};

TEST_F(SummaryCountsTest, CountsFollowEveryChangeOfTheLines) {
    session.source.emplace();
    session.source->name = "Bike";
    lines().push_back(counts_header());
    expect_counted("header only");

    const capture::Note first = counts_note(100, "easy");
    const capture::Note second = counts_note(300, "hard");
    struct Step {
        std::string name;
        std::vector<capture::Line> added;
    };
    const std::vector<Step> steps = {
        {"packets of two streams", {adv(10, "5900aa"), notify(20, "2a37", "0060"), adv(30, "5900ab")}},
        {"a note and a confirm",
         {capture::Line(first), capture::Confirm{.t = 110, .source_id = "bike:1", .field = "speed"}}},
        {"more packets, the notify stream ahead",
         {notify(120, "2a37", "0061"), notify(130, "2a37", "0062"), notify(140, "2a37", "0063")}},
        {"a second note", {capture::Line(second)}},
        {"the first note withdrawn", {capture::Line(capture::withdrawal_of(first, 400))}},
        {"a note like the withdrawn one comes later", {capture::Line(counts_note(100, "easy"))}},
        {"the first note restored", {capture::Line(capture::restoral_of(first, 500))}},
        {"withdrawn again, with a packet", {capture::Line(capture::withdrawal_of(first, 600)), adv(610, "5900ac")}},
        {"a packet without a stream", {adv(620, "")}},
        {"nothing added", {}},
    };
    for (const Step& step : steps) {
        for (const capture::Line& line : step.added) lines().push_back(line);
        expect_counted(step.name);
    }
    // Several appends between two summaries count as one.
    lines().push_back(capture::Line(capture::restoral_of(first, 700)));
    lines().push_back(capture::Line(counts_note(710, "third")));
    lines().push_back(capture::Confirm{.t = 720, .source_id = "bike:1", .field = "speed"});
    expect_counted("three appends at once");

    // Cut back to the header and grown again to the same length: counted afresh.
    const std::size_t length = lines().size();
    lines().resize(1);
    expect_counted("cut back to the header");
    while (lines().size() < length) lines().push_back(adv(800 + lines().size(), "5900dd"));
    expect_counted("grown again past where the count stood");
    lines().resize(1);
    while (lines().size() < length) lines().push_back(counts_note(900 + lines().size(), "n"));
    expect_counted("cut and grown to the same length without a summary between");

    // The whole source replaced: a fresh source counts its own lines.
    OpenSource replaced;
    replaced.name = "Other";
    replaced.lines = {counts_header(), capture::Line(counts_note(5, "x")), notify(6, "2a38", "01")};
    session.source = std::move(replaced);
    expect_counted("source replaced");
    // Lines assigned in place of the old ones, as long as them.
    lines() = {counts_header(), adv(1, "5900aa"), capture::Line(counts_note(2, "y"))};
    expect_counted("lines assigned in place");
}

}  // namespace
}  // namespace movra::studio
