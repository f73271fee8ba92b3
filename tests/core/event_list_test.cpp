// The event list's own room, and the source ids and field keys that events share: lists that
// grow past their inside room, move and copy keep every element; an id outlives the core that
// made it; keys compare as their texts; a fresh list for a known source takes no memory beyond
// its list of values.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.hpp"
#include "core/field_key.hpp"
#include "core/inline_vector.hpp"
#include "core/shared_text.hpp"
#include "support/alloc_meter.hpp"
#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;
using InlineTexts = InlineVector<std::string, 1>;

// Long enough that a lost or doubly freed element shows under the sanitizers.
std::string text(int i) { return "element number " + std::to_string(i) + " of the list, on the heap"; }

std::vector<std::string> items(const InlineTexts& list) { return {list.begin(), list.end()}; }

TEST(InlineVector, GrowsMovesAndCopiesWithEveryElement) {
    for (int n = 0; n <= 5; ++n) {
        InlineTexts list;
        std::vector<std::string> expected;
        for (int i = 0; i < n; ++i) {
            list.push_back(text(i));
            expected.push_back(text(i));
        }
        EXPECT_EQ(items(list), expected) << n;
        InlineTexts copy = list;
        EXPECT_EQ(items(copy), expected) << n;
        InlineTexts moved = std::move(list);
        EXPECT_EQ(items(moved), expected) << n;
        EXPECT_TRUE(list.empty()) << n;
        list.push_back(text(9));  // a moved-from list is usable again
        EXPECT_EQ(items(list), std::vector<std::string>{text(9)}) << n;
        copy = moved;
        EXPECT_EQ(items(copy), expected) << n;
        list = std::move(copy);
        EXPECT_EQ(items(list), expected) << n;
        EXPECT_TRUE(list == moved) << n;
    }
}

TEST(InlineVector, AppendsItsOwnElementWhileGrowing) {
    InlineTexts list{text(0)};
    list.push_back(list.front());  // the inside room is full: the list grows with the argument in it
    list.push_back(list[1]);
    list.push_back(list[0]);
    EXPECT_EQ(items(list), (std::vector<std::string>{text(0), text(0), text(0), text(0)}));
    list.pop_back();
    list.clear();
    EXPECT_TRUE(list.empty());
    list.emplace_back(3, 'x');
    EXPECT_EQ(items(list), std::vector<std::string>{"xxx"});
}

TEST(InlineVector, MakesElementsInTheirPlaceInsideAndPastItsRoom) {
    InlineTexts list;
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        const std::string& made = list.emplace_back_made([&] { return text(i); });
        expected.push_back(text(i));
        EXPECT_EQ(made, text(i)) << i;
        EXPECT_EQ(items(list), expected) << i;
    }
}

TEST(SharedText, ComparesByTextAndOutlivesItsSource) {
    SharedText id;
    {
        const std::string made = "a-table-with-a-long-id:c4:7c:8d:6a:11:02";
        SharedText first(made);
        id = first;
        EXPECT_TRUE(id.same(first));
    }
    EXPECT_EQ(id, "a-table-with-a-long-id:c4:7c:8d:6a:11:02");
    EXPECT_EQ(id, SharedText("a-table-with-a-long-id:c4:7c:8d:6a:11:02")) << "another copy of the same text";
    EXPECT_NE(id, SharedText("a-table-with-a-long-id:c4:7c:8d:6a:11:03"));
    EXPECT_EQ(SharedText(), "");
    EXPECT_TRUE(SharedText().empty());
}

TEST(FieldKey, ComparesAndOrdersAsItsTextKeptOrNot) {
    const FieldKey kept = FieldKey::kept("resistance_level");
    const FieldKey again = FieldKey::kept(std::string("resistance_") + "level");
    EXPECT_TRUE(kept.same(again)) << "one kept copy of a text";
    const FieldKey owned("resistance_level");
    EXPECT_FALSE(kept.same(owned));
    EXPECT_EQ(kept, owned);
    EXPECT_EQ(kept, "resistance_level");
    EXPECT_EQ(std::string_view(kept), "resistance_level");
    EXPECT_LT(FieldKey::kept("power"), kept);
    EXPECT_LT(kept, FieldKey("speed"));
    EXPECT_NE(FieldKey::kept("resistance_leve"), kept);

    FieldKey copy = owned;  // an owned key becomes a kept one and back, keeping its text
    copy = kept;
    EXPECT_TRUE(copy.same(kept));
    copy = FieldKey("a key that is well past sixteen bytes");
    EXPECT_EQ(copy.str(), "a key that is well past sixteen bytes");
    FieldKey moved = std::move(copy);
    EXPECT_EQ(moved, "a key that is well past sixteen bytes");
    EXPECT_TRUE(FieldKey().empty());
    EXPECT_EQ(FieldKey(), "");
    EXPECT_EQ(FieldKey(), FieldKey(""));
    {
        // An owned key's copy has its own text: it outlives the key it was copied from.
        std::optional<FieldKey> first(std::in_place, std::string("heart_rate_variability_rmssd"));
        const FieldKey second = *first;
        EXPECT_FALSE(second.same(*first));
        first.reset();
        EXPECT_EQ(second, "heart_rate_variability_rmssd");
    }
    moved = kept;  // an owned text given back for a kept one, and taken again
    EXPECT_TRUE(moved.same(kept));
    FieldKey& itself = moved;
    moved = std::move(itself);
    EXPECT_TRUE(moved.same(kept)) << "moved onto itself, a key keeps its text";
    moved = FieldKey(std::string(40, 'k'));
    EXPECT_EQ(moved.str(), std::string(40, 'k'));
    {
        test::AllocMeter meter;
        const FieldKey copied = kept;
        EXPECT_EQ(meter.taken().count, 0u) << "a kept key is copied as its pointer";
        EXPECT_EQ(copied, kept);
    }
}

// A known source's notification into a fresh list: the list, its event and the event's id take
// no memory, nor do keys too long to be kept inside a text; the list of values is the one thing
// made. The events also outlive the core.
TEST(FreshEventList, TakesOnlyTheListOfValues) {
    const std::vector<FieldDef> fields = {field("power", FieldType::Int, 0, 0, 2000),
                                          field("speed", FieldType::Decimal, 2, 0, 100),
                                          field("resistance_level", FieldType::Int, 0, 0, 100)};
    Table trainer = notify("a-trainer-with-a-long-table-id", "1826", "2ad2",
                           {map("power", part(1)), map("speed", part(2) * 0.01), map("resistance_level", part(0))});
    trainer.layout = layout(0, {lpart("flags", PartType::U8), lpart("power", PartType::I16le),
                                lpart("speed", PartType::U16le)});
    Events kept;
    {
        Core core = make_core(bundle(fields, {trainer}));
        core.on_advertisement(advert("AA:BB:CC:DD:EE:FF", bytes(""), 0, "Kickr", {"1826"}, -50));
        ASSERT_TRUE(core.use_source("a-trainer-with-a-long-table-id:AA:BB:CC:DD:EE:FF", 0));
        core.on_connected("AA:BB:CC:DD:EE:FF", 0);
        const auto frame = bytes("03 9600 c409");
        core.on_notify("AA:BB:CC:DD:EE:FF", "2ad2", frame, 1);
        {
            test::AllocMeter meter;
            kept = core.on_notify("AA:BB:CC:DD:EE:FF", "2ad2", frame, 2);
            EXPECT_EQ(meter.taken().count, 1u);
        }
    }
    ASSERT_EQ(texts(kept), (std::vector<std::string>{
                               R"({"fields":{"power":150,"resistance_level":3,"speed":25.0},"source_id":"a-trainer-with-a-long-table-id:AA:BB:CC:DD:EE:FF","t":2,"type":"values"})"}));
}

}  // namespace
}  // namespace movra::core
