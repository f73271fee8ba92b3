// The keys of a note that are no field: the nearest field offered, and the sentences said.

#include "studio/workbench/note_fields.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace movra::studio {
namespace {

std::vector<core::FieldDef> fields_of(std::initializer_list<const char*> keys) {
    std::vector<core::FieldDef> fields;
    std::uint32_t id = 1;
    for (const char* key : keys) fields.push_back({.key = key, .id = id++});
    return fields;
}

TEST(NoteFields, TheNearestFieldIsAtMostTwoEditsAwayAndFewerThanTheKeyHas) {
    const auto fields = fields_of({"power", "cadence", "speed", "heart_rate", "resistance", "hr"});
    struct Case {
        std::string key;
        std::optional<std::string> nearest;
    };
    const Case cases[] = {
        {"powr", "power"},             // one letter left out
        {"pwoer", "power"},            // two neighbours swapped: one edit
        {"Power", "power"},            // case is no edit
        {"cadnce", "cadence"},
        {"spede", "speed"},            // a swap and nothing else
        {"heart-rate", "heart_rate"},
        {"heartrate", "heart_rate"},
        {"pw", std::nullopt},          // two edits from hr: as many as it has letters
        {"x", std::nullopt},           // any short key is as many edits away as it has letters
        {"hs", "hr"},
        {"bananas", std::nullopt},
        {"", std::nullopt},
        {"seed", "speed"},
        {std::string(300, 'p'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(nearest_field_key(c.key, fields), c.nearest) << c.key;
    EXPECT_EQ(nearest_field_key("power", {}), std::nullopt);
}

TEST(NoteFields, EveryKeyThatIsNoFieldIsSaidInOneSentenceInKeyOrder) {
    const auto fields = fields_of({"power", "cadence"});
    EXPECT_EQ(keys_not_fields({{"power", 150}, {"cadence", 82}}, fields), "");
    EXPECT_EQ(keys_not_fields({}, fields), "");
    EXPECT_EQ(keys_not_fields({{"powr", 150}}, fields), "powr is no field: did you mean power?");
    EXPECT_EQ(keys_not_fields({{"powr", 150}, {"bananas", 3}, {"cadence", 82}}, fields),
              "bananas is no field: nothing will check it. powr is no field: did you mean power?");
    // a key is matched byte for byte: a field spelt with another case is still no field
    EXPECT_EQ(keys_not_fields({{"Power", 1}}, fields), "Power is no field: did you mean power?");
}

}  // namespace
}  // namespace movra::studio
