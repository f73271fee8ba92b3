/*
 * Checks the request-reading helpers and message builders, each through a table of cases whose
 * label names the failing one: which content types count as JSON, which origins and hosts count as
 * the server's own for a port, the status and text each body or query refusal carries, how JSON
 * replies, attachment headers and event frames are written, and how the router answers paths and
 * methods it lacks. NoteReq and its reader give the body tests a record with one required string
 * and one optional flag.
 */
#include "http/extract.hpp"

#include <gtest/gtest.h>

#include "json/decode.hpp"
#include "http/router.hpp"
#include "support/routes.hpp"

namespace movra::http {
namespace {

// The reader treats text as required, so an empty object is refused as missing `text`, while flag
// may be left out and then stays empty.
struct NoteReq {
    std::string text;
    std::optional<bool> flag;
};

// The record name and the two member names given here are what the reader matches against the
// body.
json::Read<NoteReq> note_reader() {
    return json::record_reader(json::Record<NoteReq>{
        "struct NoteReq", {json::field("text", &NoteReq::text), json::field("flag", &NoteReq::flag)}});
}

// With no content type no header is added at all, which differs from an empty header value; the
// header name is stored in lower case.
Request post(std::optional<std::string> content_type, std::string body) {
    Request request{"POST", "/api/note", {}, {}, std::move(body)};
    if (content_type) request.headers.emplace_back("content-type", *content_type);
    return request;
}

// Parameters after the semicolon, letter case and surrounding blanks are ignored; a +json suffix
// counts only after a non-empty subtype, and a longer word such as jsonx does not.
TEST(HttpExtract, JsonContentTypes) {
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {" application/json ;charset=utf-8", true},
        {"application/vnd.api+json", true},
        {"application/+json", false},
        {"application/jsonx", false},
        {"text/json", false},
        {"text/plain", false},
        {"application", false},
        {"", false},
    };
    for (const auto& [type, json] : cases) EXPECT_EQ(is_json_content_type(type), json) << type;
}

// An own origin is plain http in any case, one of the loopback names, and exactly the bound port
// with nothing after it; https, a trailing slash, the text null or a foreign host are all refused.
TEST(HttpExtract, OwnOriginIsPlainHttpWithAnOwnHost) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:4800", true}, {"HTTP://localhost:4800", true}, {"http://[::1]:4800", true},
        {"http://127.0.0.1:4801", false}, {"http://127.0.0.1:4800/", false}, {"https://127.0.0.1:4800", false},
        {"null", false},  {"http://", false}, {"127.0.0.1:4800", false}, {"file://", false},
        {"http://evil.example:4800", false},
    };
    for (const auto& [origin, own] : cases) EXPECT_EQ(is_own_origin(origin, 4800), own) << origin;
}

// The port must match in full, so 48000 is not taken for 4800, a missing port is refused, and
// names that only begin with a loopback name are refused.
TEST(HttpExtract, OwnHostNamesTheBoundPortOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:4800", true},
        {"localhost:4800", true},
        {"LocalHost:4800", true},
        {"[::1]:4800", true},
        {"127.0.0.1:4801", false},
        {"127.0.0.1:48000", false},
        {"127.0.0.1", false},
        {"localhost", false},
        {"evil.example:4800", false},
        {"localhost.evil.example:4800", false},
        {"127.0.0.1.nip.io:4800", false},
        {":4800", false},
        {"", false},
    };
    for (const auto& [host, own] : cases) EXPECT_EQ(is_own_host(host, 4800), own) << host;
}

// Every refusal is plain UTF-8 text: 415 when the content type is absent or not JSON, 400 when the
// bytes are not JSON, 422 when JSON does not fit the record. Columns count bytes read, so EOF
// after the eight bytes of {"text": is column 8 and an empty body gives column 0.
TEST(HttpExtract, BodyRefusalsCarryTheFrameworkTexts) {
    struct Case {
        const char* name;
        Request request;
        unsigned status;
        std::string text;
    };
    const Case cases[] = {
        {"no content type", post(std::nullopt, R"({"text":"a"})"), 415,
         "Expected request with `Content-Type: application/json`"},
        {"plain text", post("text/plain", R"({"text":"a"})"), 415, "Expected request with `Content-Type: application/json`"},
        {"syntax", post("application/json", R"({"text":)"), 400,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8"},
        {"not json", post("application/json", "<p>"), 400,
         "Failed to parse the request body as JSON: expected value at line 1 column 1"},
        {"empty body", post("application/json", ""), 400,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"missing member", post("application/json", "{}"), 422,
         "Failed to deserialize the JSON body into the target type: missing field `text` at line 1 column 2"},
        {"member twice", post("application/json", R"({"text":"a","text":"b"})"), 422,
         "Failed to deserialize the JSON body into the target type: duplicate field `text` at line 1 column 18"},
        {"wrong type", post("application/json", R"({"text":5})"), 422,
         "Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected a string at line 1 column 9"},
    };
    for (const Case& c : cases) {
        auto record = json_body(c.request, note_reader());
        ASSERT_FALSE(record) << c.name;
        EXPECT_EQ(record.error().status, c.status) << c.name;
        EXPECT_EQ(record.error().content_type, "text/plain; charset=utf-8") << c.name;
        EXPECT_EQ(record.error().body, c.text) << c.name;
    }
}

// With no content type and an empty body the reader sees an empty object, so the optional flag
// stays unset; the reader here knows only flag.
TEST(HttpExtract, OptionalBodyWithoutContentTypeReadsAsEmptyObject) {
    auto absent = optional_json_body(post(std::nullopt, ""), json::record_reader(json::Record<NoteReq>{
                                                                 "struct R", {json::field("flag", &NoteReq::flag)}}));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->flag);
    auto given = optional_json_body(post("application/json", R"({"flag":true})"),
                                    json::record_reader(json::Record<NoteReq>{"struct R", {json::field("flag", &NoteReq::flag)}}));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->flag, true);
    // Marked as JSON, the body must be JSON.
    auto broken = optional_json_body(post("application/json", ""), note_reader());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().status, 400u);
}

// Query pairs that the record does not name are skipped, while a missing, repeated or non-UTF-8
// value is refused with status 400 and the query-string text.
TEST(HttpExtract, QueryRefusals) {
    struct NameQuery {
        std::string name;
    };
    auto reader = json::record_reader(json::Record<NameQuery>{"struct NameQuery", {json::field("name", &NameQuery::name)}});
    struct Case {
        const char* label;
        Pairs query;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"given", {{"name", "a b.capture.jsonl"}}, std::nullopt},
        {"with others", {{"x", "1"}, {"name", "a"}}, std::nullopt},
        {"missing", {}, "Failed to deserialize query string: missing field `name`"},
        {"twice", {{"name", "a"}, {"name", "b"}}, "Failed to deserialize query string: duplicate field `name`"},
        {"not UTF-8", {{"name", "\xff"}}, "Failed to deserialize query string: invalid UTF-8 in the query"},
    };
    // Cases with no refusal only need a record back; the refusal cases check its status and text.
    for (const Case& c : cases) {
        Request request{"GET", "/api/captures/download", c.query, {}, ""};
        auto record = query_record(request, reader);
        if (!c.refusal) {
            EXPECT_TRUE(record) << c.label;
            continue;
        }
        ASSERT_FALSE(record) << c.label;
        EXPECT_EQ(record.error().status, 400u) << c.label;
        EXPECT_EQ(record.error().body, *c.refusal) << c.label;
    }
}

// Object members come out sorted by key, so b given first is written after a, and 150.0 keeps its
// decimal point; an error string becomes status 400 with an error member, still as JSON.
TEST(HttpMessage, ReplyJsonAnswersValuesAndMessages) {
    Reply ok = reply_json(std::expected<json::Value, std::string>(json::Value(json::object({{"b", 1}, {"a", 150.0}}))));
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(ok.body, R"({"a":150.0,"b":1})");
    Reply refused = reply_json(std::expected<json::Value, std::string>(std::unexpected("Choose a device first.")));
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.content_type, "application/json");
    EXPECT_EQ(refused.body, R"({"error":"Choose a device first."})");
}

// The single content-disposition header escapes quotes and backslashes inside the quoted name and
// drops CR and LF, so a name cannot close the quotes or start another header.
TEST(HttpMessage, AttachmentNameCannotLeaveItsQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"ride.capture.jsonl", R"(attachment; filename="ride.capture.jsonl")"},
        {"a\"b.capture.jsonl", R"(attachment; filename="a\"b.capture.jsonl")"},
        {"a\\b", R"(attachment; filename="a\\b")"},
        {"a\r\nSet-Cookie: x", R"(attachment; filename="aSet-Cookie: x")"},
    };
    for (const auto& [name, header] : cases) {
        Reply reply = attachment(name, "application/x-ndjson", "");
        ASSERT_EQ(reply.headers.size(), 1u);
        EXPECT_EQ(reply.headers[0].first, "content-disposition");
        EXPECT_EQ(reply.headers[0].second, header) << name;
    }
}

// Each line of the text gets its own data: line, splitting at LF or at CR, which is kept as that
// line's end; an empty text still gives one empty data line, and a blank line ends the frame.
TEST(HttpMessage, EventFrames) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"session"})", "data: {\"type\":\"session\"}\n\n"},
        {"", "data: \n\n"},
        {"a\nb", "data: a\ndata: b\n\n"},
        {"a\rb", "data: a\rdata: b\n\n"},
    };
    for (const auto& [text, frame] : cases) {
        std::string out;
        append_event_frame(out, text);
        EXPECT_EQ(out, frame) << text;
    }
}

// Matching is exact: a known path under another method answers 405, while a trailing slash, other
// letter case or an unknown path answers 404, both with empty bodies.
TEST(HttpRouter, UnknownPathsAndMethods) {
    Router router;
    router.add("GET", "/api/state", plain_route([] { return Answer(plain_text(200, "state")); }));
    router.add("POST", "/api/note", plain_route([] { return Answer(plain_text(200, "note")); }));
    router.add("GET", "/api/note/x", plain_route([] { return Answer(plain_text(200, "x")); }));
    struct Case {
        const char* method;
        const char* path;
        unsigned status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/api/state", 200, "state"},   {"POST", "/api/note", 200, "note"}, {"GET", "/api/note", 405, ""},
        {"DELETE", "/api/state", 405, ""},     {"GET", "/api/state/", 404, ""},     {"GET", "/api/State", 404, ""},
        {"GET", "/api/nothing", 404, ""},      {"GET", "/api/note/x", 200, "x"},
    };
    for (const Case& c : cases) {
        Answer answer = route(router, Request{c.method, c.path, {}, {}, ""});
        // std::get throws if the answer is not a Reply; each route added here returns plain text,
        // so every case yields one.
        const Reply& reply = std::get<Reply>(answer);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
}

}  // namespace
}  // namespace movra::http
