// The model's words, part sizes, deep copies and field lookup.

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

// Every enumeration with words: each value's word names that value and no other.
template <typename Enum>
class EnumerationWords : public testing::Test {};
using WordedEnumerations = testing::Types<PartType, FieldType, SampleKind, Tier, Reader, WriteGroup, ByteReader>;
// Runs the word checks once for each listed enumeration.
TYPED_TEST_SUITE(EnumerationWords, WordedEnumerations);

// The loop casts each index to the enumeration, so the i-th word must belong to the value numbered
// i.
TYPED_TEST(EnumerationWords, EachWordNamesItsOwnValue) {
    const auto all = words<TypeParam>();
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto value = static_cast<TypeParam>(i);
        EXPECT_EQ(word(value), all[i]);
        EXPECT_EQ(from_word<TypeParam>(all[i]), value) << all[i];
        // Byte for byte: another case, a space or a longer word is no value.
        EXPECT_FALSE(from_word<TypeParam>(std::string(all[i]) + " ")) << all[i];
        EXPECT_FALSE(from_word<TypeParam>(all[i].substr(1))) << all[i];
    }
}

// from_word is case-sensitive and does not trim. ByteReader has no "i24le", although PartType
// does.
TEST(ModelWords, WordsAreExactlyTheseTexts) {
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

// Each entry is the byte count of the PartType with that index. Skip types also have sizes, even
// though reading them gives none.
TEST(ModelWords, PartSizes) {
    const std::uint64_t want[] = {1, 1, 2, 2, 3, 3, 4, 1, 2, 3, 4};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(size(static_cast<PartType>(i)), want[i]) << i;
}

// A copied table owns its own expression trees and only_when, so changing the copy leaves the
// original equal to what it was.
TEST(ModelCopy, ACopySharesNothing) {
    Table original = broadcast("t", company(1), {map("power", u16le(0) + cond(part(0), rate(), 2))});
    original.only_when = X(u8(1) == 3);
    Table copy = original;
    ASSERT_EQ(copy, original);

    // Reaches the cond that is the right operand of the sum and replaces its member that holds 2.
    auto& sum = std::get<Expr::Binary>(copy.fields[0].value.node);
    std::get<Expr::Cond>(sum.right->node).second = Expr::constant(7);
    *copy.only_when = Expr::constant(0);

    EXPECT_NE(copy, original);
    const auto& kept = std::get<Expr::Cond>(std::get<Expr::Binary>(original.fields[0].value.node).right->node);
    EXPECT_EQ(*kept.second, Expr::constant(2));
    EXPECT_EQ(*original.only_when, X(u8(1) == 3).e);

    // Assignment copies too.
    Bundle a = bundle({field("power")}, {original});
    // Copy assignment into an empty bundle must copy deeply, just as construction does.
    Bundle b;
    b = a;
    b.tables[0].fields[0].value = Expr::constant(1);
    EXPECT_EQ(a.tables[0], original);
}

// find_field returns the first field whose key matches byte for byte, and nullptr when none match
// or the list is empty.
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
