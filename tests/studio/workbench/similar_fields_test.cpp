// Fields that may mean the same as a new one: the word rule with its Unicode classes and byte
// lengths, the unit-and-kind rule, the objects listed, and the push hint.

#include "studio/workbench/similar_fields.hpp"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/write.hpp"

namespace movra::studio {
namespace {

using core::SampleKind;
using Words = std::set<std::string>;

TEST(SimilarFields, WordsAreLowerCasedRunsOfLettersAndNumbersOfThreeBytesOrMore) {
    struct Case {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"Heart rate", {"heart", "rate"}},
        {"heart_rate", {"heart", "rate"}},
        {"HR", {}},
        {"hr", {}},
        {"Power Power-power", {"power"}},
        {"crank.revs/total 360", {"crank", "revs", "total", "360"}},
        {"  ", {}},
        {"", {}},
        {"ab", {}},
        {"abc", {"abc"}},
        {"\u00e9a", {"\u00e9a"}},          // a two-byte letter and an ASCII letter: 3 bytes
        {"\u00e9", {}},                    // one two-byte letter
        {"\u00bd\u00bd", {"\u00bd\u00bd"}},  // vulgar fractions are numbers
        {"\u216b\u216b", {"\u217b\u217b"}},  // Roman numerals are numbers, and have a lower case
        {"\u00c9L\u00c9VATION", {"\u00e9l\u00e9vation"}},
        {"km\u00b7h", {}},                 // the middle dot separates
        {"\u0130stanbul", {"stanbul"}},  // the dot above of the lower-cased capital is a mark, not a letter
        {"watts\u2009per\u00a0kg", {"watts", "per"}},
    };
    // The text is streamed into the failure message so that a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(words(c.text), c.words) << c.text;
}

// Sets only key, id, name, unit and kind; every other member of the definition keeps its default.
core::FieldDef def(std::string key, std::string name, std::string unit, SampleKind kind, std::uint32_t id) {
    core::FieldDef f;
    f.key = std::move(key);
    f.id = id;
    f.name = std::move(name);
    f.unit = std::move(unit);
    f.kind = kind;
    return f;
}

registry::Registry fields_registry() {
    registry::Registry r;
    r.bundle.fields = {
        def("power", "Power", "W", SampleKind::Instantaneous, 1),
        def("heart_rate", "Heart rate", "bpm", SampleKind::Instantaneous, 2),
        def("resting_pulse", "Resting pulse", "bpm", SampleKind::State, 3),
        def("hrv", "HRV", " bpm ", SampleKind::Instantaneous, 4),
        def("crank_revs", "Crank revolutions", "rev", SampleKind::Cumulative, 5),
        def("rate_of_climb", "Climb", "m/s", SampleKind::Instantaneous, 6),
    };
    r.descriptions = {{"power", "Power at the cranks."}, {"heart_rate", "Beats per minute."},
                      {"resting_pulse", "At rest."}, {"hrv", "Variability."}, {"crank_revs", "Revolutions."},
                      {"rate_of_climb", "Vertical speed."}};
    return r;
}

// Keeps only each result's "key" string, so the cases compare which fields came back and in what
// order; every result is expected to carry a key.
std::vector<std::string> keys(const std::vector<json::Value>& found) {
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.as_object().find("key")->as_string());
    return out;
}

// Each query gives, in order, a name, a key, a unit and a kind. "Heart rate" yields heart and
// rate: heart_rate shares both, and rate_of_climb shares rate through its key. "HR" yields no
// word, so only unit and kind can match.
TEST(SimilarFields, ASharedWordOrTheSameUnitAndKind) {
    const registry::Registry registry = fields_registry();
    struct Case {
        const char* what;
        FieldQuery query;
        std::vector<std::string> similar;
    };
    const Case cases[] = {
        {"shared words, in field order", {"Heart rate", "heart_rate", "", "instantaneous"}, {"heart_rate", "rate_of_climb"}},
        {"no words, unit and kind", {"HR", "hr", "bpm", "instantaneous"}, {"heart_rate"}},
        {"the same unit with another kind is not enough", {"HR", "hr", "bpm", "event"}, {}},
        {"the unit with another kind", {"HR", "hr", "bpm", "state"}, {"resting_pulse"}},
        {"a unit of blanks only", {"HR", "hr", "   ", "instantaneous"}, {}},
        {"the request's unit is trimmed, the field's is not", {"HR", "hr", " bpm\u3000", "instantaneous"}, {"heart_rate"}},
        {"case does not matter", {"POWER", "x", "", "event"}, {"power"}},
        {"watt and watts do not meet", {"Watts", "watts", "", "event"}, {}},
        {"units compare by bytes", {"x", "y", "BPM", "instantaneous"}, {}},
        {"the key alone", {"Pedal", "crank_position", "", "state"}, {"crank_revs"}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys(similar_fields(registry, c.query)), c.similar) << c.what;
}

// The word power picks the power field, and unit bpm with kind state picks resting_pulse;
// heart_rate also has bpm but is instantaneous. The erased description comes back as null, and the
// field is still listed.
TEST(SimilarFields, EachIsListedWithItsDescription) {
    registry::Registry registry = fields_registry();
    registry.descriptions.erase("power");
    const auto found = similar_fields(registry, {"power", "power", "bpm", "state"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(json::to_text(found[0]), R"({"description":null,"key":"power","name":"Power","unit":"W"})");
    EXPECT_EQ(json::to_text(found[1]), R"({"description":"At rest.","key":"resting_pulse","name":"Resting pulse","unit":"bpm"})");
}

}  // namespace
}  // namespace movra::studio
