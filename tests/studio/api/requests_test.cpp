// The request records read from JSON bodies: required, optional and defaulted members, nulls,
// wrong types, repeated and unknown members, the array form, and the refusal texts.

#include "studio/api/requests.hpp"

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/extract.hpp"
#include "json/write.hpp"

namespace movra::studio {
namespace {

// Shows an optional text quoted when present and as none when absent. A present empty text
// therefore prints as "" and can't be mistaken for a missing member; for example, a stream of 2ad2
// prints as "2ad2" in quotes.
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "none"; }
// Three results, not two, so a case can tell an explicit false from an absent or null member:
// {"connect":false} gives connect=false, while {"connect":null} and {} both give connect=none.
std::string opt(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "none"; }

// The record as a short text, or the refusal's status and text.
template <typename R>
std::string outcome(std::string_view body, const std::function<std::string(const R&)>& show) {
    // Decodes the body straight into the record type R. Both the JSON parse and the typing of
    // members happen in this one call, so a failure from either reaches the branch below.
    auto read = decode_request<R>(body);
    if (!read) {
        // body_refusal turns the decoding error into the answer a route would send. In the cases,
        // a body that isn't JSON gets 400 ("Failed to parse ...") and JSON that doesn't fit the
        // record gets 422 ("Failed to deserialize ...").
        const http::BodyRefusal refusal = http::body_refusal(read.error());
        // Status and text are joined by one space, e.g. "422 Failed to deserialize the JSON body
        // ...". This lets one string comparison check both the status and the exact wording,
        // including the line and column.
        return fmt::format("{} {}", refusal.status, refusal.text);
    }
    // On success the record is rendered by the case's own formatter. Records and refusals both
    // become plain strings, so every case can be checked the same way.
    return show(*read);
}

// connect goes through opt, so true, false and none stay distinct.
const std::function<std::string(const RecordReq&)> record = [](const RecordReq& r) { return "connect=" + opt(r.connect); };
const std::function<std::string(const TextReq&)> text = [](const TextReq& r) {
    // The moment is appended only when present. A null moment and an absent one therefore both
    // print as "text=a", and -1 prints as at=-1 because the member accepts either sign.
    return "text=" + r.text + (r.at ? fmt::format(" at={}", *r.at) : "");
};
const std::function<std::string(const SeriesReq&)> series = [](const SeriesReq& r) {
    // expr is required and printed bare; stream and only_when are optional and printed quoted or
    // as none.
    return "stream=" + opt(r.stream) + " expr=" + r.expr + " only_when=" + opt(r.only_when);
};
const std::function<std::string(const StreamReq&)> stream = [](const StreamReq& r) { return "stream=" + opt(r.stream); };
const std::function<std::string(const TableYaml&)> yaml = [](const TableYaml& r) {
    // overwrite is a plain bool, printed by fmt as true or false. An absent overwrite shows false,
    // its default, while a null one never gets here because it is refused.
    return fmt::format("yaml={} overwrite={}", r.yaml, r.overwrite);
};
// Name and text are joined with a bar, so an empty name or text still shows where it falls.
const std::function<std::string(const UploadReq&)> upload = [](const UploadReq& r) { return r.name + "|" + r.text; };
const std::function<std::string(const WriteReq&)> write = [](const WriteReq& r) {
    // with_response() is derived from response: in the cases, a missing or null response gives
    // true and only an explicit false gives false.
    return fmt::format("{} {} response={} with_response={}", r.chr, r.hex, opt(r.response), r.with_response());
};
const std::function<std::string(const ConfirmReq&)> confirm = [](const ConfirmReq& r) {
    // console is formatted with fmt's default for its number, so 151.5 prints as 151.5; both
    // console and at print none when absent.
    return fmt::format("{} console={} wrong={} at={}", r.field, r.console ? fmt::format("{}", *r.console) : "none",
                       r.wrong, r.at ? fmt::format("{}", *r.at) : "none");
};
const std::function<std::string(const SessionReq&)> session = [](const SessionReq& r) {
    // Both members are optional texts, so an empty body gives device=none capture=none.
    return "device=" + opt(r.device_id) + " capture=" + opt(r.capture);
};
// The design is written back through to_value and json::to_text rather than member by member. The
// expected texts carry every member with keys in alphabetical order, nulls included, so the check
// also covers members the body left out.
const std::function<std::string(const TableDesign&)> propose = [](const TableDesign& r) { return json::to_text(r.to_value()); };
const std::function<std::string(const NewField&)> new_field = [](const NewField& r) {
    // Every member is printed, unit in quotes, so a defaulted empty unit shows as '' and decimals
    // and confirm_new show their defaults of 0 and false.
    return fmt::format("{} {} unit='{}' {} decimals={} {}..{} {} {} confirm_new={}", r.key, r.name, r.unit, r.type,
                       r.decimals, r.min, r.max, r.kind, r.description, r.confirm_new);
};

// The closing brace is left off so that cases can add more members before closing the object.
// Because of this, the columns in the refusals (85, 114, 117) count from the start of this shared
// prefix.
constexpr std::string_view FIELD_BODY =
    R"({"key":"power","name":"Power","type":"int","min":0,"max":2000,"kind":"instantaneous","description":"d")";

// One expectation: a label for the failure message, the computed outcome and the wanted text.
struct Case {
    const char* what;
    std::string got;
    std::string want;
};

// Each outcome is computed while the array is being built, before any expectation is checked. A
// case that throws would therefore stop the whole test rather than fail on its own.
TEST(Requests, EveryRecordReadsItsMembersAndRefusesWhatDoesNotFit) {
    const std::string field_body(FIELD_BODY);
    const Case cases[] = {
        // Optional members: absent and null are none.
        {"record from {}", outcome("{}", record), "connect=none"},
        {"record with null", outcome(R"({"connect":null})", record), "connect=none"},
        {"record with false", outcome(R"({"connect":false})", record), "connect=false"},
        {"record as an empty array", outcome("[]", record), "connect=none"},
        {"record with a text", outcome(R"({"connect":"yes"})", record),
         R"(422 Failed to deserialize the JSON body into the target type: invalid type: string "yes", expected a boolean at line 1 column 16)"},
        // Required members.
        {"text", outcome(R"({"text":"power=150"})", text), "text=power=150"},
        {"text missing", outcome(R"({"other":1})", text),
         "422 Failed to deserialize the JSON body into the target type: missing field `text` at line 1 column 11"},
        {"text null", outcome(R"({"text":null})", text),
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected a string at line 1 column 12"},
        {"text twice", outcome(R"({"text":"a","text":"b"})", text),
         "422 Failed to deserialize the JSON body into the target type: duplicate field `text` at line 1 column 18"},
        {"unknown members are skipped", outcome(R"({"x":[1,{"y":2}],"text":"a"})", text), "text=a"},
        {"text as an array", outcome(R"(["a"])", text), "text=a"},
        {"text as an array too long", outcome(R"(["a",1,"b"])", text),
         "400 Failed to parse the request body as JSON: trailing characters at line 1 column 8"},
        {"text as an empty array", outcome("[]", text),
         "422 Failed to deserialize the JSON body into the target type: invalid length 0, expected struct TextReq with 2 elements at line 1 column 2"},
        // The marked moment: an integer of either sign (a negative one is refused in words), or none.
        {"text with a moment", outcome(R"({"text":"a","at":12000})", text), "text=a at=12000"},
        {"text with a moment before 0", outcome(R"({"text":"a","at":-1})", text), "text=a at=-1"},
        {"text with a null moment", outcome(R"({"text":"a","at":null})", text), "text=a"},
        {"text with a moment and its text as an array", outcome(R"(["a",5])", text), "text=a at=5"},
        {"text with a fractional moment", outcome(R"({"text":"a","at":1.5})", text),
         "422 Failed to deserialize the JSON body into the target type: invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
        {"text with a moment as a text", outcome(R"({"text":"a","at":"5"})", text),
         R"(422 Failed to deserialize the JSON body into the target type: invalid type: string "5", expected i64 at line 1 column 20)"},
        {"a number for the record", outcome("5", text),
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected struct TextReq at line 1 column 1"},
        {"not JSON", outcome(R"({"text":)", text),
         "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 8"},
        {"series", outcome(R"({"expr":"u8[0]"})", series), "stream=none expr=u8[0] only_when=none"},
        {"series with a stream", outcome(R"({"stream":"2ad2","expr":"u8[0]"})", series),
         "stream=\"2ad2\" expr=u8[0] only_when=none"},
        {"series under a condition", outcome(R"({"expr":"u8[2]","only_when":"u8[0] == 0xd1"})", series),
         "stream=none expr=u8[2] only_when=\"u8[0] == 0xd1\""},
        {"series without expr", outcome(R"({"stream":null})", series),
         "422 Failed to deserialize the JSON body into the target type: missing field `expr` at line 1 column 15"},
        {"stream null", outcome(R"({"stream":null})", stream), "stream=none"},
        {"stream number", outcome(R"({"stream":7})", stream),
         "422 Failed to deserialize the JSON body into the target type: invalid type: integer `7`, expected a string at line 1 column 11"},
        // Defaulted members: absent is the default, null is refused.
        {"yaml", outcome(R"({"yaml":"id: x"})", yaml), "yaml=id: x overwrite=false"},
        {"yaml overwrite", outcome(R"({"yaml":"id: x","overwrite":true})", yaml), "yaml=id: x overwrite=true"},
        {"yaml overwrite null", outcome(R"({"yaml":"","overwrite":null})", yaml),
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected a boolean at line 1 column 27"},
        {"upload", outcome(R"({"name":"a.capture.jsonl","text":"{}"})", upload), "a.capture.jsonl|{}"},
        {"upload without text", outcome(R"({"name":"a"})", upload),
         "422 Failed to deserialize the JSON body into the target type: missing field `text` at line 1 column 12"},
        {"write without response", outcome(R"({"chr":"2ad9","hex":"00"})", write), "2ad9 00 response=none with_response=true"},
        {"write with null response", outcome(R"({"chr":"2ad9","hex":"00","response":null})", write),
         "2ad9 00 response=none with_response=true"},
        {"write without response wanted", outcome(R"({"chr":"2ad9","hex":"00","response":false})", write),
         "2ad9 00 response=false with_response=false"},
        {"confirm", outcome(R"({"field":"power"})", confirm), "power console=none wrong=false at=none"},
        {"confirm with null console", outcome(R"({"field":"power","console":null,"wrong":true})", confirm),
         "power console=none wrong=true at=none"},
        {"confirm with console", outcome(R"({"field":"power","console":151.5})", confirm), "power console=151.5 wrong=false at=none"},
        {"confirm with a moment", outcome(R"({"field":"power","at":4000})", confirm), "power console=none wrong=false at=4000"},
        {"confirm wrong null", outcome(R"({"field":"power","wrong":null})", confirm),
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected a boolean at line 1 column 29"},
        {"confirm console text", outcome(R"({"field":"power","console":"150"})", confirm),
         R"(422 Failed to deserialize the JSON body into the target type: invalid type: string "150", expected f64 at line 1 column 32)"},
        {"session", outcome(R"({"device_id":"AA:BB:CC:DD:EE:FF","capture":null})", session),
         "device=\"AA:BB:CC:DD:EE:FF\" capture=none"},
        {"session empty", outcome("{}", session), "device=none capture=none"},
        {"session twice", outcome(R"({"capture":"a","capture":"b"})", session),
         "422 Failed to deserialize the JSON body into the target type: duplicate field `capture` at line 1 column 24"},
        // The design, written back in its JSON form.
        {"propose from {}", outcome("{}", propose),
         R"({"id":null,"instance_expr":null,"instance_label":null,"mappings":[],"name":null,"only_when":null,"provenance":null,"stale_after_ms":null,"stream":null,"verified_on":null})"},
        {"propose in full",
         outcome(R"({"id":"bike","name":"Bike","mappings":[{"field":"power","expr":"u16le[0]"},["cadence","u8[2]","u8[3] == 1"]],)"
                 R"("only_when":"u8[0] == 1","instance_label":"Pedal","instance_expr":"u8[1]","stale_after_ms":5000,)"
                 R"("provenance":"bench","verified_on":"fw 1","stream":"adv"})",
                 propose),
         R"({"id":"bike","instance_expr":"u8[1]","instance_label":"Pedal","mappings":[{"expr":"u16le[0]","field":"power","only_when":null},{"expr":"u8[2]","field":"cadence","only_when":"u8[3] == 1"}],"name":"Bike","only_when":"u8[0] == 1","provenance":"bench","stale_after_ms":5000,"stream":"adv","verified_on":"fw 1"})"},
        {"propose with null mappings", outcome(R"({"mappings":null})", propose),
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected a sequence at line 1 column 16"},
        {"propose mapping without expr", outcome(R"({"mappings":[{"field":"power"}]})", propose),
         "422 Failed to deserialize the JSON body into the target type: missing field `expr` at line 1 column 30"},
        {"propose with a list of versions", outcome(R"({"verified_on":["a"]})", propose),
         "422 Failed to deserialize the JSON body into the target type: invalid type: sequence, expected a string at line 1 column 15"},
        {"propose with a negative stale time", outcome(R"({"stale_after_ms":-1})", propose),
         "422 Failed to deserialize the JSON body into the target type: invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {"field with defaults", outcome(field_body + "}", new_field),
         "power Power unit='' int decimals=0 0..2000 instantaneous d confirm_new=false"},
        {"field in full",
         outcome(field_body + R"(,"unit":"W","decimals":2,"confirm_new":true})", new_field),
         "power Power unit='W' int decimals=2 0..2000 instantaneous d confirm_new=true"},
        {"field without description",
         outcome(R"({"key":"power","name":"Power","type":"int","min":0,"max":2000,"kind":"instantaneous"})", new_field),
         "422 Failed to deserialize the JSON body into the target type: missing field `description` at line 1 column 85"},
        {"field unit null", outcome(field_body + R"(,"unit":null})", new_field),
         "422 Failed to deserialize the JSON body into the target type: invalid type: null, expected a string at line 1 column 114"},
        {"field decimals too large", outcome(field_body + R"(,"decimals":300})", new_field),
         "422 Failed to deserialize the JSON body into the target type: invalid value: integer `300`, expected u8 at line 1 column 117"},
        {"field as a short array", outcome(R"(["power","Power"])", new_field),
         "422 Failed to deserialize the JSON body into the target type: invalid length 2, expected struct FieldReq with 10 elements at line 1 column 17"},
        {"field as a full array",
         outcome(R"(["power","Power","W","int",1,0,2000,"instantaneous","d",false])", new_field),
         "power Power unit='W' int decimals=1 0..2000 instantaneous d confirm_new=false"},
    };
    // Every case is checked even after one fails; what names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace movra::studio
