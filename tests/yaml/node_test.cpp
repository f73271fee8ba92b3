#include "yaml/node.hpp"

#include <gtest/gtest.h>

namespace movra::yaml {
namespace {

TEST(YamlNode, KeepsStylesTagsAndPlaces) {
    auto doc = load_document("# head\nkey: 'quoted'\nlist:\n  - plain\n  - !tag |\n    block\n");
    ASSERT_TRUE(doc) << doc.error();
    const Node& root = **doc;
    ASSERT_EQ(root.kind, NodeKind::Mapping);
    ASSERT_EQ(root.entries.size(), 2u);
    EXPECT_EQ(root.mark, (Mark{2, 1}));
    const Node& quoted = *root.entries[0].second;
    EXPECT_EQ(quoted.style, ScalarStyle::SingleQuoted);
    EXPECT_EQ(quoted.text, "quoted");
    EXPECT_EQ(quoted.mark, (Mark{2, 6}));
    const Node& list = *root.entries[1].second;
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1]->tag, "!tag");
    EXPECT_EQ(list.items[1]->style, ScalarStyle::Literal);
    EXPECT_EQ(list.items[1]->text, "block\n");
}

TEST(YamlNode, SharesAliasedNodes) {
    auto doc = load_document("a: &x {b: 1}\nc: *x\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)->entries[0].second, (*doc)->entries[1].second);
}

TEST(YamlNode, RefusesDepthThroughAliases) {
    // Each half stays under the limit; together they pass it.
    std::string deep = std::string(100, '[') + std::string(100, ']');
    auto ok = load_document("a: &d " + deep + "\n");
    EXPECT_TRUE(ok);
    auto doc = load_document("a: &d " + deep + "\nb: " + std::string(30, '[') + "*d" + std::string(30, ']') + "\n");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "recursion limit exceeded at line 2 column 34");
}

TEST(YamlNode, ReportsReaderErrorsWithTheirPlace) {
    auto doc = load_document("a: 1\nb: x\x01y\n");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "control characters are not allowed at line 2 column 5");
    EXPECT_EQ(place_suffix(Mark{1, 1}), "");
    EXPECT_EQ(place_suffix(Mark{}), "");
    EXPECT_EQ(place_suffix(Mark{1, 2}), " at line 1 column 2");
}

}  // namespace
}  // namespace movra::yaml
