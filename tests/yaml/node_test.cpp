#include "yaml/node.hpp"

#include <fmt/format.h>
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

TEST(YamlNode, RefusesDeepFlowNestingOfAMegabyteAsAShortOne) {
    // The whole text is never scanned: the refusal is the one of the first bracket too deep.
    for (const std::string open : {"[", "{a: ", "[{a: "}) {
        std::string text = "a: ";
        while (text.size() < 1024 * 1024) text += open;
        auto doc = load_document(text);
        ASSERT_FALSE(doc) << open;
        EXPECT_TRUE(doc.error().starts_with("recursion limit exceeded at line 1 column ")) << doc.error();
    }
    auto doc = load_document("id: " + std::string(1024 * 1024, '[') + std::string(1024 * 1024, ']') + "\n");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error(), "recursion limit exceeded at line 1 column 132");
    // Nesting up to the limit still reads, whatever follows it.
    std::string deep = "a: " + std::string(127, '[') + std::string(127, ']') + "\nb: [" + std::string(5000, 'x') + "]\n";
    EXPECT_TRUE(load_document(deep));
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

// Aliases share their node, but readers copy an aliased scalar's text wherever it stands: the text
// that aliases bring in is bounded by bytes as well as by nodes.
TEST(YamlNode, BoundsTheBytesThatAliasesBringIn) {
    const std::string long_text(1000, 'x');
    const auto aliases = [&](std::size_t n) {
        std::string text = "s: &s " + long_text + "\nl: [";
        for (std::size_t i = 0; i < n; ++i) text += i ? ", *s" : "*s";
        return text + "]\n";
    };
    const auto nested = [&](std::size_t levels) {
        // Each level aliases the one above ten times: a text of about a hundred bytes a level.
        std::string text = "a0: &a0 " + long_text + "\n";
        for (std::size_t i = 1; i <= levels; ++i) {
            text += fmt::format("a{}: &a{} [", i, i);
            for (int k = 0; k < 10; ++k) text += fmt::format("{}*a{}", k ? ", " : "", i - 1);
            text += "]\n";
        }
        return text;
    };
    const struct {
        std::string what;
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {"up to the limit", aliases(1000), ""},
        {"one alias past it", aliases(1001), "aliases expand to more than 1000000 bytes at line 2 column 4005"},
        {"two levels", nested(2), ""},
        {"three levels", nested(3), "aliases expand to more than 1000000 bytes at line 4 column 50"},
        {"five levels", nested(5), "aliases expand to more than 1000000 bytes at line 4 column 50"},
    };
    for (const auto& c : cases) {
        auto doc = load_document(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(doc.has_value()) << c.what << ": " << doc.error();
        } else {
            ASSERT_FALSE(doc.has_value()) << c.what;
            EXPECT_EQ(doc.error(), c.error) << c.what;
        }
    }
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
