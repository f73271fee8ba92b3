// The JSON text of every event kind, with the members that are left out.

#include <limits>

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Sets a display name and a unit. Fields built without them serialize with name equal to the key
// and unit "u", as the other cases show.
FieldDef power() {
    FieldDef f = field("power", FieldType::Int, 0, 0, 2000, SampleKind::Instantaneous, 1);
    f.name = "Power";
    f.unit = "W";
    return f;
}

// Keys come out in sorted order. Optional members are left out when absent, false or empty, yet 0
// is still written for instance and rssi.
TEST(EventJson, EveryKind) {
    // Infinite bounds serialize as null, the largest 32-bit id is written in full, and the quote
    // in the name is escaped.
    FieldDef odd = field("grade", FieldType::Decimal, 2, -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity(), SampleKind::State, 4294967295u);
    odd.tier = Tier::Stable;
    odd.name = "Gr\"ade";
    // Members are service, characteristic, hex data and with_response.
    const FrameWrite frame{"1826", "2ad3", "0a0b", false};
    json::Array speeds{json::Value(1.5), json::Value(-2.0)};

    struct Case {
        const char* what;
        CoreEvent event;
        const char* want;
    };
    // Integers print bare (150) and doubles keep a fraction (150.0, 2000.0). Field values sort by
    // key, while out_of_range keeps its given order. A start list appears only when non-empty, but
    // subscribe is always written. "auto" appears only when true, and t is written exactly up to
    // the largest 64-bit value.
    const Case cases[] = {
        {"broadcast source without instance",
         {CoreEvent::SourceAppeared{"b:AA", "b", 1, "Bike", std::nullopt, std::nullopt, {power()}, false}},
         R"({"fields":[{"decimals":0,"id":1,"key":"power","kind":"instantaneous","max":2000.0,"min":0.0,"name":"Power",)"
         R"("tier":"experimental","type":"int","unit":"W"}],"name":"Bike","source_id":"b:AA","table":"b","table_version":1,)"
         R"("type":"source_appeared"})"},
        {"negative instance, infinite bounds",
         {CoreEvent::SourceAppeared{"b:-3", "b", 7, "Bike · unit -3", "unit", -3, {odd}, false}},
         R"({"fields":[{"decimals":2,"id":4294967295,"key":"grade","kind":"state","max":null,"min":null,)"
         R"("name":"Gr\"ade","tier":"stable","type":"decimal","unit":"u"}],"instance":-3,"instance_label":"unit",)"
         R"("name":"Bike · unit -3","source_id":"b:-3","table":"b","table_version":7,"type":"source_appeared"})"},
        {"instance 0 is written; connectable; no fields",
         {CoreEvent::SourceAppeared{"n:AA", "n", 2, "N", "unit", 0, {}, true}},
         R"({"connectable":true,"fields":[],"instance":0,"instance_label":"unit","name":"N","source_id":"n:AA",)"
         R"("table":"n","table_version":2,"type":"source_appeared"})"},
        {"connect with start writes",
         {CoreEvent::Connect{"n:AA", "AA", {{"1826", "2ad2"}}, {frame, {"1826", "2ad3", "ff", true}}}},
         R"({"device_id":"AA","source_id":"n:AA","start":[{"characteristic":"2ad3","data":"0a0b","service":"1826",)"
         R"("with_response":false},{"characteristic":"2ad3","data":"ff","service":"1826","with_response":true}],)"
         R"("subscribe":[{"characteristic":"2ad2","service":"1826"}],"type":"connect"})"},
        {"connect without start writes or subscription",
         {CoreEvent::Connect{"n:AA", "AA", {}, {}}},
         R"({"device_id":"AA","source_id":"n:AA","subscribe":[],"type":"connect"})"},
        {"write",
         {CoreEvent::Write{"n:AA", "AA", frame}},
         R"({"device_id":"AA","source_id":"n:AA","type":"write","write":{"characteristic":"2ad3","data":"0a0b",)"
         R"("service":"1826","with_response":false}})"},
        {"disconnect", {CoreEvent::Disconnect{"n:AA", "AA"}}, R"({"device_id":"AA","source_id":"n:AA","type":"disconnect"})"},
        {"values with nothing decoded",
         {CoreEvent::Values{"b:AA", 0, {}, {}, false, false, std::nullopt}},
         R"({"fields":{},"source_id":"b:AA","t":0,"type":"values"})"},
        {"values with everything",
         {CoreEvent::Values{"b:AA",
                            18446744073709551615u,
                            {{"power", json::Value(150LL)}, {"cadence", json::Value(150.0)}, {"speeds", speeds}},
                            {"heart", "grade"},
                            true,
                            true,
                            -70}},
         R"({"fields":{"cadence":150.0,"power":150,"speeds":[1.5,-2.0]},"out_of_range":["heart","grade"],"repeat":true,)"
         R"("rssi":-70,"source_id":"b:AA","stale":true,"t":18446744073709551615,"type":"values"})"},
        {"rssi 0 is written",
         {CoreEvent::Values{"b:AA", 5, {}, {}, false, false, 0}},
         R"({"fields":{},"rssi":0,"source_id":"b:AA","t":5,"type":"values"})"},
        {"stale", {CoreEvent::SourceStale{"b:AA"}}, R"({"source_id":"b:AA","type":"source_stale"})"},
        {"in use by choice", {CoreEvent::SourceInUse{"b:AA", false}}, R"({"source_id":"b:AA","type":"source_in_use"})"},
        {"in use again", {CoreEvent::SourceInUse{"b:AA", true}},
         R"({"auto":true,"source_id":"b:AA","type":"source_in_use"})"},
        {"lost", {CoreEvent::SourceLost{"b:AA"}}, R"({"source_id":"b:AA","type":"source_lost"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(c.event), c.want) << c.what;
        // A copy renders the same bytes.
        const CoreEvent copy = c.event;
        EXPECT_EQ(text_of(copy), c.want) << c.what;
    }
}

}  // namespace
}  // namespace movra::core
