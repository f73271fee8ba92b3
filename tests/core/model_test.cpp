// The model's words, part sizes, deep copies and field lookup.

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

TEST(ModelWords, EveryWordRoundTripsAndNothingElseIsAValue) {
    for (int i = 0; i <= 10; ++i) {
        const auto t = static_cast<PartType>(i);
        EXPECT_EQ(from_word<PartType>(word(t)), t);
    }
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(from_word<FieldType>(word(static_cast<FieldType>(i))), static_cast<FieldType>(i));
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(from_word<SampleKind>(word(static_cast<SampleKind>(i))), static_cast<SampleKind>(i));
    for (int i = 0; i <= 1; ++i) EXPECT_EQ(from_word<Tier>(word(static_cast<Tier>(i))), static_cast<Tier>(i));

    EXPECT_EQ(word(PartType::I24le), "i24le");
    EXPECT_EQ(word(FieldType::Decimal), "decimal");
    EXPECT_EQ(word(SampleKind::Cumulative), "cumulative");
    EXPECT_EQ(word(Tier::Stable), "stable");
    EXPECT_EQ(word(ByteReader::U16be), "u16be");
    EXPECT_EQ(token(BinaryOp::Shl), "<<");
    EXPECT_EQ(token(BinaryOp::Or), "||");

    for (const char* w : {"Int", "INT", " int", "skip0", "skip5", "u16be", "", "list "})
        EXPECT_FALSE(from_word<FieldType>(w) || from_word<PartType>(w)) << w;
    EXPECT_FALSE(from_word<ByteReader>("i24le"));
    EXPECT_TRUE(from_word<ByteReader>("u16be"));

    // A table's reader and write group: exactly these words, byte for byte.
    EXPECT_EQ(from_word<Reader>("broadcast"), Reader::Broadcast);
    EXPECT_EQ(from_word<Reader>("notify"), Reader::Notify);
    EXPECT_EQ(from_word<WriteGroup>("start"), WriteGroup::Start);
    EXPECT_EQ(from_word<WriteGroup>("poll"), WriteGroup::Poll);
    for (const char* w : {"Notify", " notify", "notify ", "x", "", "Broadcast"}) EXPECT_FALSE(from_word<Reader>(w)) << w;
    for (const char* w : {"Start", "polls", ""}) EXPECT_FALSE(from_word<WriteGroup>(w)) << w;
}

TEST(ModelWords, PartSizes) {
    const std::uint64_t want[] = {1, 1, 2, 2, 3, 3, 4, 1, 2, 3, 4};
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(size(static_cast<PartType>(i)), want[i]) << i;
}

TEST(ModelCopy, ACopySharesNothing) {
    Table original = broadcast("t", company(1), {map("power", u16le(0) + cond(part(0), rate(), 2))});
    original.only_when = X(u8(1) == 3);
    Table copy = original;
    ASSERT_EQ(copy, original);

    auto& sum = std::get<Expr::Binary>(copy.fields[0].value.node);
    std::get<Expr::Cond>(sum.right->node).second = Expr::constant(7);
    *copy.only_when = Expr::constant(0);

    EXPECT_NE(copy, original);
    const auto& kept = std::get<Expr::Cond>(std::get<Expr::Binary>(original.fields[0].value.node).right->node);
    EXPECT_EQ(*kept.second, Expr::constant(2));
    EXPECT_EQ(*original.only_when, X(u8(1) == 3).e);

    // Assignment copies too.
    Bundle a = bundle({field("power")}, {original});
    Bundle b;
    b = a;
    b.tables[0].fields[0].value = Expr::constant(1);
    EXPECT_EQ(a.tables[0], original);
}

TEST(FindField, FirstExactKey) {
    const std::vector<FieldDef> fields = {field("power", FieldType::Int, 0, 0, 1, SampleKind::State, 1),
                                          field("power", FieldType::Int, 0, 0, 1, SampleKind::State, 2),
                                          field("cadence")};
    ASSERT_NE(find_field(fields, "power"), nullptr);
    EXPECT_EQ(find_field(fields, "power")->id, 1u);
    EXPECT_EQ(find_field(fields, "Power"), nullptr);
    EXPECT_EQ(find_field(fields, "power "), nullptr);
    EXPECT_EQ(find_field(fields, "pow"), nullptr);
    EXPECT_EQ(find_field({}, "power"), nullptr);
}

}  // namespace
}  // namespace movra::core
