// The arena tree builder against the builder it replaced (reference_node.cpp): the same nodes,
// places, shared aliases and messages, on the registry's own files, texts made to be awkward, and
// many broken copies of them.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "yaml/node.hpp"
#include "yaml/read.hpp"
#include "yaml/reference_node.hpp"

namespace movra::yaml {
namespace {

namespace fs = std::filesystem;

// Compares two trees node by node; an alias in one must be an alias of the same node in the other.
class Same {
public:
    // Empty when the trees agree, else where and how they first differ.
    std::string operator()(const reference::Node& want, const Node& got, const std::string& at = "$") {
        auto [it, fresh] = seen_.try_emplace(&want, &got);
        if (!fresh) return it->second == &got ? "" : at + ": an alias that is not shared the same way";
        if (want.kind != got.kind) return at + ": kind";
        if (want.style != got.style) return at + ": style";
        if (!(want.mark == got.mark)) return at + ": place";
        if (want.tag != got.tag) return at + ": tag '" + want.tag + "' / '" + std::string(got.tag) + "'";
        if (want.text != got.text) return at + ": text '" + want.text + "' / '" + std::string(got.text) + "'";
        if (want.items.size() != got.items.size()) return at + ": item count";
        if (want.entries.size() != got.entries.size()) return at + ": entry count";
        for (std::size_t i = 0; i < want.items.size(); ++i) {
            if (auto d = (*this)(*want.items[i], *got.items[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        }
        for (std::size_t i = 0; i < want.entries.size(); ++i) {
            const std::string here = at + "{" + std::to_string(i) + "}";
            if (auto d = (*this)(*want.entries[i].first, *got.entries[i].first, here + ".key"); !d.empty()) return d;
            if (auto d = (*this)(*want.entries[i].second, *got.entries[i].second, here); !d.empty()) return d;
        }
        return "";
    }

private:
    std::map<const reference::Node*, const Node*> seen_;
};

// Empty when both builders give the same outcome for the text.
std::string difference(const std::string& text) {
    auto want = reference::load_document(text);
    auto got = load_document(text);
    if (want.has_value() != got.has_value())
        return want ? "the arena refused: " + got.error() : "the arena read what the reference refused: " + want.error();
    if (!want) return want.error() == got.error() ? "" : "'" + want.error() + "' / '" + got.error() + "'";
    if (!*want) return "the reference gave no root";
    return Same{}(**want, **got);
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The registry's files and the fuzz seeds for tables, from the source tree.
std::vector<std::string> files_of_the_project() {
    const fs::path root = fs::path(MOVRA_FIXTURES).parent_path().parent_path();
    std::vector<std::string> texts;
    for (const char* folder : {"data/registry/fields", "data/registry/tables", "tests/fixtures/tables",
                               "fuzz/corpus/yaml_table"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / folder, ec))
            if (entry.is_regular_file()) texts.push_back(file_text(entry.path()));
    }
    return texts;
}

const std::vector<std::string> AWKWARD = {
    // anchors and aliases, shared and nested, scalars and collections, keys too
    "a: &a [x, &b {y: *b}]\n",
    "base: &base {id: 1, name: x}\nderived: *base\nlist: [*base, *base]\n&k key: *k\n",
    "a: &s long text here\nb: [*s, *s, {c: *s}]\n*s : d\n",
    "a: &x\nb: *x\n",
    "&r [*r]\n",
    "a: *nowhere\n",
    // flow collections, empty ones, odd keys
    "{a: [1, {b: c}], ? complex : value, [x, y]: z, {}: [], : empty}\n",
    "- [a, b, [c, [d, [e]]]]\n- {}\n- []\n- ? k\n  : v\n- - nested\n  - seq\n",
    "a: [1, 2,]\nb: {x: 1,}\n",
    // multi-line scalars: plain, folded, literal, with chomping and indentation indicators
    "a: plain\n  continued\n\n  after a blank\nb: |\n  line\n   indented\n\nc: >-\n  folded\n  text\n\n  para\nd: |+\n  keep\n\n",
    "a: |2\n    two more\n  base\nb: >\n\n  lead blank\n",
    // quoting and escapes
    "a: 'it''s'\nb: \"tab\\tnl\\nu\\u00e9\\U0001F600\\x41\"\nc: \"line\n  folded\"\nd: '  spaced  '\n",
    "\"key with: colon\": 'value # not a comment'\n? |\n  block key\n: v\n",
    // comments, tags, directives, documents
    "# only a comment\n",
    "a: 1 # trailing\n# between\nb: 2\n",
    "!!map {a: !!str 1, b: !custom 2, c: !!int \"3\", d: ! x, e: !<tag:x> y}\n",
    "%YAML 1.1\n%TAG !e! tag:example.com,2000:\n---\n!e!thing {a: 1}\n...\n",
    "---\na: 1\n...\n---\nb: 2\n",
    "",
    "---\n",
    "~\n",
    // errors of every kind
    "a: [1, 2\n",
    "a: b: c\n",
    "a:\n  - x\n - y\n",
    "a: 'unterminated\n",
    "a: \"bad \\q escape\"\n",
    "key: value\n\tkey2: tab indent\n",
    "a: 1\nb: x\x01y\n",
    "a: \xff\xfe\n",
    "- a\nb: c\n",
    "[a, b]]\n",
    "a: *\n",
    "a: &\n",
    "!<unclosed x\n",
    "%YAML 2.0\n---\na\n",
    "a: |\n  x\n b\n",
};

TEST(ArenaNodes, BuildTheSameTreesAsTheReferenceBuilder) {
    std::vector<std::string> texts = files_of_the_project();
    ASSERT_GE(texts.size(), 10u) << "the project's YAML files were not found";
    texts.insert(texts.end(), AWKWARD.begin(), AWKWARD.end());
    for (const std::string& text : texts) EXPECT_EQ(difference(text), "") << text;
}

TEST(ArenaNodes, AgreeOnBrokenCopies) {
    std::vector<std::string> texts = files_of_the_project();
    texts.insert(texts.end(), AWKWARD.begin(), AWKWARD.end());
    // Cut short anywhere, or with one byte changed to one that means something to YAML.
    const std::string bytes = ":-[]{},&*!'\"\n \t#|>?%@`\x01\xc3\xff";
    std::mt19937 random(35);
    std::size_t compared = 0;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        for (std::size_t cut = 0; cut < text.size(); cut += 1 + text.size() / 40) {
            const std::string copy = text.substr(0, cut);
            EXPECT_EQ(difference(copy), "") << copy;
            ++compared;
        }
        for (int k = 0; k < 60; ++k) {
            std::string copy = text;
            copy[random() % copy.size()] = bytes[random() % bytes.size()];
            if (k % 3 == 0) copy[random() % copy.size()] = bytes[random() % bytes.size()];
            EXPECT_EQ(difference(copy), "") << copy;
            ++compared;
        }
    }
    EXPECT_GT(compared, 2000u);
}

// The limits hold as they did: nesting, aliases by nodes and by bytes, brackets past the depth.
TEST(ArenaNodes, AgreeAtTheLimits) {
    std::string nodes = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 6; ++i) {
        nodes += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) nodes += (k ? ", *a" : "*a") + std::to_string(i - 1);
        nodes += "]\n";
    }
    const std::string texts[] = {
        "a: " + std::string(127, '[') + std::string(127, ']') + "\n",
        "a: " + std::string(128, '[') + std::string(128, ']') + "\n",
        "a: " + std::string(4000, '[') + "\n",
        "a: &d " + std::string(100, '[') + std::string(100, ']') + "\nb: " + std::string(30, '[') + "*d" +
            std::string(30, ']') + "\n",
        nodes,
        "s: &s " + std::string(1000, 'x') + "\nl: [" + [] {
            std::string l;
            for (int i = 0; i < 1001; ++i) l += i ? ", *s" : "*s";
            return l;
        }() + "]\n",
    };
    for (const std::string& text : texts) EXPECT_EQ(difference(text), "") << text.substr(0, 80);
}

// A document's nodes stay valid wherever the document goes, and a record read from it is the same.
TEST(ArenaNodes, NodesOutliveMovesOfTheirDocument) {
    std::vector<Document> docs;
    for (int i = 0; i < 50; ++i) {
        auto doc = load_document("k: [" + std::string(200 + i, 'v') + ", &a {x: " + std::to_string(i) + "}, *a]\n");
        ASSERT_TRUE(doc) << doc.error();
        docs.push_back(std::move(*doc));
    }
    for (int i = 0; i < 50; ++i) {
        const Node& list = *docs[static_cast<std::size_t>(i)]->entries[0].second;
        ASSERT_EQ(list.items.size(), 3u);
        EXPECT_EQ(list.items[0]->text, std::string(200 + i, 'v'));
        EXPECT_EQ(list.items[1], list.items[2]);
        EXPECT_EQ(list.items[2]->entries[0].second->text, std::to_string(i));
    }
}

}  // namespace
}  // namespace movra::yaml
