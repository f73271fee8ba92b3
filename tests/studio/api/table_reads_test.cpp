// What the service works out of the table language for the page: the bytes and bits each reading
// reads, and the session's design decoded over the open source, whole or from a packet on while
// packets arrive.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.hpp"
#include "json/write.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/byte_marks.hpp"
#include "studio/workbench/design_rows.hpp"
#include "support/gate.hpp"
#include "support/http_client.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

// Puts a success and a refusal into one string, the refusal marked with "error: " so it cannot be
// taken for an answer.
std::string answer_of(const std::expected<json::Value, std::string>& result) {
    return result ? text_of(*result) : "error: " + result.error();
}
// The same, for answers already rendered as text.
std::string answer_of(const std::expected<std::string, std::string>& result) {
    return result ? *result : "error: " + result.error();
}

TEST(TableReads, MarksOfEachReading) {
    struct Case {
        std::string expr;
        std::string marks;
    };
    // Each mark is [byte position, mask of bits read]. (u8[3] >> 4) & 15 keeps bits 4–7 of byte 3,
    // so 240; (u8[0] << 4) & 0xf0 keeps bits 0–3, so 15. A shift alone keeps the whole byte, even
    // a shift by 33. Endianness picks the byte: 0x0100 falls on byte 4 in u16be[4] but on byte 5
    // in u16le[4]. i16le[0] >> 12 keeps the top four bits of byte 1. rate and wheel mark nothing,
    // and an expression that does not compile gets an error object in its place.
    const Case cases[] = {
        {"u16le[2] / 10", "[[2,255],[3,255]]"},
        {"u8[0] & 0x0f", "[[0,15]]"},
        {"0x0f & u8[0]", "[[0,15]]"},
        {"(u8[3] >> 4) & 15", "[[3,240]]"},
        {"(u8[0] << 4) & 0xf0", "[[0,15]]"},
        {"u8[0] << 4", "[[0,255]]"},
        {"u8[0] >> 33", "[[0,255]]"},
        {"u16be[4]", "[[4,255],[5,255]]"},
        {"u16be[4] & 0x0100", "[[4,1]]"},
        {"u16le[4] & 0x0100", "[[5,1]]"},
        {"i16be[4] & 0x00ff", "[[5,255]]"},
        // A kept bit at or above a signed reader's top bit is that top bit, copied upward.
        {"i8[1] & 0x80", "[[1,128]]"},
        {"i8[1] & 0x100", "[[1,128]]"},
        {"u8[1] & 0x100", "[]"},
        {"i16le[0] >> 12", "[[1,240]]"},
        {"u24le[0] >> 8 & 0xff", "[[1,255]]"},
        {"u32le[0] & 0xffffffffffffffff", "[[0,255],[1,255],[2,255],[3,255]]"},
        {"u32le[4094]", "[[4094,255],[4095,255],[4096,255],[4097,255]]"},
        // Only a constant narrows: not a reading, a fraction or a negated number.
        {"u8[2] & u8[3]", "[[2,255],[3,255]]"},
        {"u8[0] & 1.5", "[[0,255]]"},
        {"u8[0] & -1", "[[0,255]]"},
        {"-u8[0] & 1", "[[0,255]]"},
        {"!(u8[0] & 1)", "[[0,1]]"},
        {"u8[1] & 3 | u8[1] & 0x30", "[[1,51]]"},
        {"u8[5] ? u8[1] & 1 : u8[2] >> 7", "[[1,1],[2,128],[5,255]]"},
        {"u8[9] & 1 ? 1 : 0", "[[9,1]]"},
        {"rate * 2 + wheel", "[]"},
        {"2 + 3", "[]"},
        {"bad(", R"x({"error":"'bad(': 'bad' is not known (a byte read is written like u8[3])"})x"},
        {"", R"({"error":"'': the expression ends too early"})"},
        {"u8[4096]", R"({"error":"'u8[4096]': u8[…] needs a byte position"})"},
    };
    // Builds the expected answer for all cases at once: their marks joined by commas in case
    // order, with each error object in its place.
    std::vector<std::string> exprs;
    std::string want = R"({"reads":[)";
    for (const Case& c : cases) {
        exprs.push_back(c.expr);
        want += (exprs.size() > 1 ? "," : "") + c.marks;
    }
    want += "]}";
    // Each on its own, then all at once in order.
    for (const Case& c : cases) {
        const std::vector<std::string> one = {c.expr};
        // Each expression on its own gives a list of one.
        EXPECT_EQ(text_of(reads_json(one)), R"({"reads":[)" + c.marks + "]}") << c.expr;
    }
    // All at once gives the same marks in the same order, so one expression's error does not
    // disturb the others.
    EXPECT_EQ(text_of(reads_json(exprs)), want);
}

class DesignRows : public StudioTest {
protected:
    // Each test gets a built studio at once; a test that needs a hook sets it and calls make()
    // again.
    DesignRows() { make(); }

    // A capture of a device of company 0x0059 opened as the source.
    void open(const std::vector<std::string>& packets) {
        // Every call rewrites d.capture.jsonl with a header for a device of company 0059 plus the
        // given packets, then opens it as the source.
        std::string text =
            R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2026-01-01T00:00:00Z","device":{"name":"B","company_id":"0059"}})"
            "\n";
        for (const auto& p : packets) text += p + "\n";
        captures.write("d.capture.jsonl", text);
        ASSERT_TRUE(api_session(*studio, {.capture = (captures.root() / "d.capture.jsonl").string()}));
    }

    // Sets the session's design; a refusal fails the test.
    void design(TableDesign d) { ASSERT_TRUE(api_table_design(*studio, std::move(d))); }

    // The design's rows as text, or "error: " and the refusal.
    std::string rows(std::uint64_t since = 0) { return answer_of(design_rows(*studio, since)); }
};

TEST_F(DesignRows, AskingTooManyMarksIsRefusedWhole) {
    struct Case {
        std::size_t count;
        std::size_t length;
        std::string answer;  // a prefix of the answer
    };
    // Limits apply to the request as a whole. Zero expressions give an empty list;
    // READS_MOST_EXPRS are answered and one more is refused. An expression of exactly
    // READS_MOST_TEXT bytes is answered, while one byte more refuses even a request of two.
    const Case cases[] = {
        {0, 1, R"({"reads":[]})"},
        {READS_MOST_EXPRS, 1, R"({"reads":[[[0,255]],)"},
        {READS_MOST_EXPRS + 1, 1, "error: At most 256 expressions are read at once."},
        {1, READS_MOST_TEXT, R"({"reads":[[[0,255]]]})"},
        {2, READS_MOST_TEXT + 1, "error: An expression is at most 1024 bytes long."},
    };
    for (const Case& c : cases) {
        // u8[0] padded with blanks to the length.
        const std::string expr = "u8[0]" + std::string(c.length > 5 ? c.length - 5 : 0, ' ');
        ReadsReq request{std::vector<std::string>(c.count, expr)};
        const std::string got = answer_of(api_reads(*studio, request));
        // Only a prefix of the answer is compared, since the full answer for 256 expressions would
        // make a long expectation.
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.count << " x " << c.length;
    }
}

// A stored advert packet with hex manufacturer data, company id first.
std::string adv_text(std::uint64_t t, const std::string& hex) {
    return R"({"type":"packet","t":)" + std::to_string(t) + R"(,"kind":"adv","mfr":")" + hex + R"("})";
}
// A notification on 2ad2 with hex data.
std::string notify_text(std::uint64_t t, const std::string& hex) {
    return R"({"type":"packet","t":)" + std::to_string(t) + R"(,"kind":"notify","chr":"2ad2","data":")" + hex + R"("})";
}

TEST_F(DesignRows, TheDesignOverTheSource) {
    // With no source, the rows are refused.
    EXPECT_EQ(rows(), "error: Choose a device or open a capture first.");
    // Five adverts, two notifications and one note; the note and the notifications are not part of
    // the adv stream.
    open({adv_text(10, "5900"), adv_text(20, "5900960001"), notify_text(25, "07"), adv_text(30, "5900c80000"),
          adv_text(40, "5900fa0002"), R"({"type":"note","t":45,"text":"power=250"})", adv_text(50, "59002c0103"),
          notify_text(55, "08")});
    // Before any design, the rows read through the five adverts and give no keys and no rows.
    EXPECT_EQ(rows(), R"({"done":5,"keys":[],"rows":[],"stream":"adv"})");
    using M = Mapping;
    struct Case {
        const char* what;
        TableDesign design;
        std::string answer;
    };
    // Bytes are read after the two company-id bytes: "5900960001" gives u16le[0] = 0x0096 = 150
    // and "59002c0103" gives 0x012c = 300, while "5900" gives no value and no row. A frame whose
    // mappings give nothing yields no row, yet every key of the design is listed, compiled or not.
    // Where two mappings of one key both hold, the later one's value stands: at t = 50, gear is 30
    // from u8[2] * 10, not 3.
    const std::vector<Case> cases = {
        {"a value on every frame that has one",
         {.mappings = {M{"power", "u16le[0]", {}}}},
         R"({"done":5,"keys":["power"],"rows":[[20,{"power":150.0}],[30,{"power":200.0}],[40,{"power":250.0}],[50,{"power":300.0}]],"stream":"adv"})"},
        {"the design's condition",
         {.mappings = {M{"power", "u16le[0]", {}}}, .only_when = "u8[2] & 2"},
         R"({"done":5,"keys":["power"],"rows":[[40,{"power":250.0}],[50,{"power":300.0}]],"stream":"adv"})"},
        {"a blank condition is none",
         {.mappings = {M{"power", "u16le[0]", "  "}}, .only_when = " \t"},
         R"({"done":5,"keys":["power"],"rows":[[20,{"power":150.0}],[30,{"power":200.0}],[40,{"power":250.0}],[50,{"power":300.0}]],"stream":"adv"})"},
        {"a design condition that does not compile lets nothing through",
         {.mappings = {M{"power", "u16le[0]", {}}}, .only_when = "u8[2] &"},
         R"({"done":5,"keys":["power"],"rows":[],"stream":"adv"})"},
        {"a mapping's own condition, a mapping that does not compile, keys once in first-seen order",
         {.mappings = {M{"gear", "u8[2]", "u8[2] > 1"}, M{"power", "u16le[0]", "u8[2] == 1"}, M{"cadence", "u8[", {}},
                       M{"gear", "u8[2] * 10", "u8[0] == 0x2c"}}},
         R"({"done":5,"keys":["gear","power","cadence"],"rows":[[20,{"power":150.0}],[40,{"gear":2.0}],[50,{"gear":30.0}]],"stream":"adv"})"},
        {"a condition that does not compile leaves its mapping out",
         {.mappings = {M{"power", "u16le[0]", "("}, M{"gear", "u8[2]", {}}}},
         R"({"done":5,"keys":["power","gear"],"rows":[[20,{"gear":1.0}],[30,{"gear":0.0}],[40,{"gear":2.0}],[50,{"gear":3.0}]],"stream":"adv"})"},
        {"no value without a rate, a wheel or the bytes",
         {.mappings = {M{"speed", "u8[0] * wheel", {}}, M{"far", "u8[9]", {}}, M{"r", "rate", {}}}},
         R"({"done":5,"keys":["speed","far","r"],"rows":[],"stream":"adv"})"},
        {"the design's own stream, bytes as notified",
         {.mappings = {M{"hr", "u8[0]", {}}}, .stream = "2ad2"},
         R"({"done":2,"keys":["hr"],"rows":[[25,{"hr":7.0}],[55,{"hr":8.0}]],"stream":"2ad2"})"},
        {"an empty stream is the source's first",
         {.mappings = {M{"gear", "u8[2]", {}}}, .only_when = "u8[2] == 3", .stream = ""},
         R"({"done":5,"keys":["gear"],"rows":[[50,{"gear":3.0}]],"stream":"adv"})"},
        {"a stream the source lacks",
         {.mappings = {M{"hr", "u8[0]", {}}}, .stream = "2a37"},
         R"({"done":0,"keys":["hr"],"rows":[],"stream":"2a37"})"},
    };
    // Each case replaces the previous design, and the rows are worked out afresh.
    for (const Case& c : cases) {
        design(c.design);
        EXPECT_EQ(rows(), c.answer) << c.what;
    }
}

TEST_F(DesignRows, SinceSkipsThePacketsAlreadyRead) {
    open({adv_text(10, "5900"), adv_text(20, "590001"), notify_text(25, "07"), adv_text(30, "590002"),
          adv_text(40, "590003")});
    design({.mappings = {Mapping{"x", "u8[0]", {}}}});
    struct Case {
        std::uint64_t since;
        std::string rows;
    };
    // The first advert is too short to hold more than the company id: it counts, but gives no row.
    const Case cases[] = {
        {0, R"([[20,{"x":1.0}],[30,{"x":2.0}],[40,{"x":3.0}]])"},
        {1, R"([[20,{"x":1.0}],[30,{"x":2.0}],[40,{"x":3.0}]])"},
        {2, R"([[30,{"x":2.0}],[40,{"x":3.0}]])"},
        {3, R"([[40,{"x":3.0}]])"},
        {4, "[]"},
        {100, "[]"},
    };
    // since counts the stream's packets already read, and done is four because only the adverts
    // count. since 1 skips the first advert, which gave no row anyway, and any since at or past
    // four gives no rows.
    for (const Case& c : cases)
        EXPECT_EQ(rows(c.since), R"({"done":4,"keys":["x"],"rows":)" + c.rows + R"(,"stream":"adv"})") << c.since;
}

// An answer stops at its page of rows, "done" at the packet of its last row, and the next question
// goes on from there: the page asks until "done" is all the stream's packets.
TEST_F(DesignRows, AnAnswerHoldsAPageOfRowsAndTheNextGoesOn) {
    open({adv_text(10, "5900"), adv_text(20, "590001"), notify_text(25, "07"), adv_text(30, "590002"),
          adv_text(40, "590003"), adv_text(50, "590004")});
    design({.mappings = {Mapping{"x", "u8[0]", {}}}});
    struct Case {
        std::uint64_t since;
        std::string answer;
    };
    // With two rows a page, the first answer ends at the third advert, t = 30, so done is 3.
    // Asking from 3 gives the remaining two rows, and done reaches 5, all the adverts.
    const Case cases[] = {
        {0, R"({"done":3,"keys":["x"],"rows":[[20,{"x":1.0}],[30,{"x":2.0}]],"stream":"adv"})"},
        {3, R"({"done":5,"keys":["x"],"rows":[[40,{"x":3.0}],[50,{"x":4.0}]],"stream":"adv"})"},
        {4, R"({"done":5,"keys":["x"],"rows":[[50,{"x":4.0}]],"stream":"adv"})"},
        {5, R"({"done":5,"keys":["x"],"rows":[],"stream":"adv"})"},
    };
    for (const Case& c : cases) {
        // Takes the rows' input from the session under read, then renders it outside with a page
        // of at most two rows.
        RowsInput input = read([&](Session& s) { return rows_input(*s.source, c.since); });
        input.most_rows = 2;
        EXPECT_EQ(rows_text(input), c.answer) << c.since;
    }
}

// An answer is bounded by its bytes as well as its rows: a design of many mappings over a few
// hundred frames fills an answer long before its page of rows, and the next goes on from there.
TEST_F(DesignRows, AnAnswerIsBoundedByItsBytesNotOnlyItsRows) {
    constexpr int FRAMES = 1000;
    std::vector<std::string> packets;
    // Each frame has 20 bytes after the company id, one hex digit repeated, so every u16le
    // position from 0 to 18 below can be read.
    for (int t = 0; t < FRAMES; ++t) packets.push_back(adv_text(static_cast<std::uint64_t>(t), "5900" + std::string(40, "0123456789abcdef"[t % 16])));
    open(packets);
    TableDesign wide;
    // DESIGN_MOST_MAPPINGS mappings spread over positions 0 to 18, so each frame yields a value
    // for every mapping.
    for (std::size_t i = 0; i < DESIGN_MOST_MAPPINGS; ++i)
        wide.mappings.push_back(Mapping{"field_" + std::to_string(i), "u16le[" + std::to_string(i % 19) + "] / 7", {}});
    design(wide);
    // The memory bound for the widest design; every answer is checked to stay within half of it.
    const std::size_t most = rows_text_most_memory(DESIGN_MOST_MAPPINGS, DESIGN_MOST_BYTES);
    std::uint64_t since = 0;
    std::vector<std::uint64_t> times;
    int answers = 0;
    for (;;) {
        const auto text = design_rows(*studio, since);
        ASSERT_TRUE(text) << text.error();
        ++answers;
        EXPECT_LE(text->size(), most / 2);
        const auto answer = json::parse(*text);
        ASSERT_TRUE(answer);
        const json::Object& o = answer->as_object();
        for (const json::Value& row : o.find("rows")->as_array()) {
            times.push_back(row.as_array()[0].as_uint());
            EXPECT_EQ(row.as_array()[1].as_object().size(), DESIGN_MOST_MAPPINGS);
        }
        const std::uint64_t done = o.find("done")->as_uint();
        // When done does not move past since, the stream is read out; the guard below stops a loop
        // that makes no progress.
        if (done == since) break;
        since = done;
        ASSERT_LT(answers, FRAMES);
    }
    // More than one answer, every frame once, in order.
    EXPECT_GT(answers, 2);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(FRAMES));
    for (int t = 0; t < FRAMES; ++t) EXPECT_EQ(times[static_cast<std::size_t>(t)], static_cast<std::uint64_t>(t));
}

// The route asks the answers' budget for the most an answer takes before it takes the lines: with
// no room it is busy, and nothing is built.
TEST_F(DesignRows, NoRoomNoRows) {
    // An answer budget that adds up the bytes asked for and grants them only when room is true.
    struct Room final : http::AnswerRoom {
        bool room = false;
        std::size_t asked = 0;
        bool keep(const std::vector<http::KeptAlive>& kept) override {
            for (const http::KeptAlive& k : kept) asked += k.bytes;
            return room;
        }
    };
    bool built = false;
    holding_lines = [&](std::string_view work) { built = built || work == "design rows"; };
    make();
    open({adv_text(10, "590001"), adv_text(20, "590002")});
    design({.mappings = {Mapping{"x", "u8[0]", {}}}});
    Room room;
    // With no room, the route answers 503 and the hook never saw "design rows", so no rows were
    // built.
    EXPECT_EQ(api_design_rows(*studio, {0}, &room).status, 503u);
    EXPECT_FALSE(built);
    // What was asked for is the bound for the widest design, not this design's size.
    EXPECT_EQ(room.asked, rows_text_most_memory(DESIGN_MOST_MAPPINGS, DESIGN_MOST_BYTES));
    // Once room is granted, the same request is answered in full.
    room.room = true;
    const http::Reply answered = api_design_rows(*studio, {0}, &room);
    EXPECT_EQ(answered.status, 200u);
    EXPECT_TRUE(built);
    EXPECT_EQ(answered.text(), R"({"done":2,"keys":["x"],"rows":[[10,{"x":1.0}],[20,{"x":2.0}]],"stream":"adv"})");
}

TEST_F(DesignRows, RowsWhilePacketsArrive) {
    // A live device source; until packets arrive, the stream is null and done is 0.
    choose("dev", false, "0059");
    EXPECT_EQ(rows(), R"({"done":0,"keys":[],"rows":[],"stream":null})");
    // The condition drops frames whose third byte after the company id is 9.
    design({.mappings = {Mapping{"power", "u16le[0]", {}}}, .only_when = "u8[2] != 9"});
    EXPECT_EQ(rows(), R"({"done":0,"keys":["power"],"rows":[],"stream":null})");
    // c80009 has u8[2] = 9 and is dropped, and 5900 has no bytes to read; 640000, 2c0100 and
    // 900100 give 100, 300 and 400.
    const std::vector<std::string> mfr = {"5900640000", "5900c80009", "59002c0100", "5900", "5900900100"};
    std::uint64_t done = 0;
    std::string polled;
    for (std::size_t i = 0; i < mfr.size(); ++i) {
        studio->act([&](Session& session, Outbox& out) {
            capture::Packet p;
            // One advert per step at t = 100, 200 … 500, its kind left at the default that the
            // answers report as adv, each followed by a notification at the same time.
            p.t = 100 * (i + 1);
            p.mfr = mfr[i];
            ASSERT_TRUE(session.record_line(p, out.events));
            // A packet of another stream between them changes nothing.
            capture::Packet other;
            other.t = p.t;
            other.kind = capture::PacketKind::Notify;
            other.chr = "2ad2";
            other.data = "01";
            ASSERT_TRUE(session.record_line(other, out.events));
        });
        // Polls from the last done: done grows by exactly one per advert, and each poll returns
        // only rows not seen before.
        const auto text = design_rows(*studio, done);
        ASSERT_TRUE(text) << text.error();
        const auto answer = json::parse(*text);
        ASSERT_TRUE(answer);
        const json::Object& o = answer->as_object();
        EXPECT_EQ(o.find("done")->as_uint(), i + 1);
        done = o.find("done")->as_uint();
        for (const json::Value& row : o.find("rows")->as_array()) polled += (polled.empty() ? "" : ",") + text_of(row);
    }
    const std::string all = R"([100,{"power":100.0}],[300,{"power":300.0}],[500,{"power":400.0}])";
    EXPECT_EQ(polled, all);
    // A read from 0 after all the packets gives the same three rows, with the stream now reported
    // as adv.
    EXPECT_EQ(rows(), R"({"done":5,"keys":["power"],"rows":[)" + all + R"(],"stream":"adv"})");
}

TEST_F(DesignRows, OverHttp) {
    // A real server for the router; the client talks to the port it reports.
    auto started = http::Server::start(build_router(studio), http::ServeOptions{0, std::chrono::seconds(15), 2});
    ASSERT_TRUE(started) << started.error();
    movra::test::HttpClient client((*started)->port());
    struct Case {
        bool post;
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;  // the whole body, or a prefix ending in "*"
    };
    // Before any source, expression errors are answered in place with 200, and a body of the wrong
    // shape gets 422. A since that is negative, not a number, empty, above 2^64 - 1 or given twice
    // gets 400 with the query's own message, not the missing-source one.
    const std::vector<Case> before = {
        {true, "/api/reads", R"({"exprs":["u16le[2] / 10","u8[0] & 0x0f","bad("]})", 200,
         R"x({"reads":[[[2,255],[3,255]],[[0,15]],{"error":"'bad(': 'bad' is not known (a byte read is written like u8[3])"}]})x"},
        {true, "/api/reads", R"({"exprs":"u8[0]"})", 422, "Failed to deserialize the JSON body into the target type: *"},
        {true, "/api/reads", R"({})", 422, "Failed to deserialize the JSON body into the target type: *"},
        {false, "/api/design/rows?since=0", "", 400, R"({"error":"Choose a device or open a capture first."})"},
        {false, "/api/design/rows", "", 400, R"({"error":"Choose a device or open a capture first."})"},
        {false, "/api/design/rows?since=-1", "", 400, "Failed to deserialize query string: *"},
        {false, "/api/design/rows?since=1x", "", 400, "Failed to deserialize query string: *"},
        {false, "/api/design/rows?since=", "", 400, "Failed to deserialize query string: *"},
        {false, "/api/design/rows?since=18446744073709551616", "", 400, "Failed to deserialize query string: *"},
        {false, "/api/design/rows?since=1&since=2", "", 400, "Failed to deserialize query string: duplicate field `since`"},
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const auto response = c.post ? client.post_json(c.target, c.body) : client.get(c.target);
            ASSERT_TRUE(response) << c.target;
            EXPECT_EQ(response->status, c.status) << c.target << " " << c.body << " -> " << response->body;
            // An expected answer ending in '*' is compared as a prefix, without the star.
            if (c.answer.ends_with('*'))
                EXPECT_EQ(response->body.substr(0, c.answer.size() - 1), c.answer.substr(0, c.answer.size() - 1)) << c.target;
            else
                EXPECT_EQ(response->body, c.answer) << c.target;
        }
    };
    check(before);
    open({adv_text(10, "590001"), adv_text(20, "590002")});
    design({.mappings = {Mapping{"x", "u8[0]", {}}}});
    // With a source, since = 2^64 - 1 is accepted and lies past the end, and a missing since reads
    // from the start.
    check({
        {false, "/api/design/rows?since=18446744073709551615", "", 200, R"({"done":2,"keys":["x"],"rows":[],"stream":"adv"})"},
        {false, "/api/design/rows?since=1", "", 200, R"({"done":2,"keys":["x"],"rows":[[20,{"x":2.0}]],"stream":"adv"})"},
        {false, "/api/design/rows", "", 200, R"({"done":2,"keys":["x"],"rows":[[10,{"x":1.0}],[20,{"x":2.0}]],"stream":"adv"})"},
    });
}

// The rows are worked out apart from the threads that serve requests: with as many rows requests
// held as there are threads serving, each holding the source's lines, the state still answers.
TEST_F(DesignRows, TheStateAnswersWhileRowsRequestsAreHeld) {
    movra::test::Gate gate;
    // Each rows request blocks in the hook once it holds the source's lines, until the gate opens.
    holding_lines = [&](std::string_view work) {
        if (work == "design rows") gate.arrive_and_wait();
    };
    make();
    open({adv_text(10, "590001"), adv_text(20, "590002")});
    design({.mappings = {Mapping{"x", "u8[0]", {}}}});
    http::ServeOptions options{0, std::chrono::seconds(15), 2};
    options.workers = 2;
    auto started = http::Server::start(build_router(studio), options);
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = (*started)->port();
    std::vector<std::future<std::optional<movra::test::HttpResponse>>> rows;
    // Sends as many rows requests as there are serving threads, so every one of them could be held
    // at the gate while /api/state is asked.
    for (unsigned i = 0; i < options.threads; ++i)
        rows.push_back(std::async(std::launch::async, [port] {
            return movra::test::HttpClient(port, std::chrono::seconds(120)).get("/api/design/rows");
        }));
    // Waits until every rows request holds the lines; otherwise the state request below would not
    // be asked while all of them are held.
    ASSERT_TRUE(gate.wait_arrived(static_cast<int>(options.threads))) << "the rows requests never took the lines";
    // Asked while both are held; the gate opens whatever the answer, so nothing is left waiting.
    auto state = movra::test::HttpClient(port, std::chrono::seconds(60)).get("/api/state");
    // The gate opens before the state is checked, so a failed check leaves no request blocked.
    gate.open();
    ASSERT_TRUE(state) << "the state was not answered while the rows were held";
    EXPECT_EQ(state->status, 200u);
    // Once released, each held request answers the full rows.
    for (auto& answer : rows) {
        auto got = answer.get();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->body, R"({"done":2,"keys":["x"],"rows":[[10,{"x":1.0}],[20,{"x":2.0}]],"stream":"adv"})");
    }
    // The server stops after every request has been answered.
    EXPECT_TRUE((*started)->stop());
}

}  // namespace
}  // namespace movra::studio::test
