#pragma once
// A YAML text as a tree of positioned nodes: scalars keep the text as written and their style,
// collections their items in order, every node its tag and its place in the text. Aliases are
// resolved while loading: an alias is the node its anchor names, shared rather than copied.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra::yaml {

// A place in the text, both counted from 1; line 0 when the place is not known.
struct Mark {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    bool known() const { return line != 0; }
    friend bool operator==(const Mark&, const Mark&) = default;
};

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };
enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    Mark mark;
    // The resolved tag ("tag:yaml.org,2002:str", "!custom"), empty when none was written.
    std::string tag;
    std::string text;  // a scalar's value (quotes, escapes and folding already applied)
    std::vector<NodePtr> items;                          // a sequence's items
    std::vector<std::pair<NodePtr, NodePtr>> entries;  // a mapping's keys and values, in order

    // Nothing written at all: a key or "-" with no value, or a document with no content.
    bool is_empty() const { return kind == NodeKind::Scalar && style == ScalarStyle::Plain && text.empty() && tag.empty(); }
};

// Limits that keep a hostile text from exhausting the stack or the memory.
inline constexpr std::uint64_t MAX_DEPTH = 128;
// Nodes that aliases may bring in across one document (an alias counts its whole subtree).
inline constexpr std::uint64_t MAX_ALIAS_NODES = 100000;
// Bytes of scalar text and tags that aliases may bring in across one document: readers copy the
// text of every place an alias stands, so a few aliases of one long scalar would otherwise cost
// far more than the text they were read from.
inline constexpr std::uint64_t MAX_ALIAS_BYTES = 1000000;

// The one document of a text. The whole text is scanned first, so a syntax error anywhere, or a
// second document, is reported before anything is made of the first.
// Messages: the scanner's problem with its place (and its context with its place, when it names
// one); "EOF while parsing a value" for a text with no document; "deserializing from YAML
// containing more than one document is not supported"; the nesting and alias limits.
std::expected<NodePtr, std::string> load_document(std::string_view text);

// " at line L column C" for a known place other than line 1 column 1, else nothing.
std::string place_suffix(Mark mark);

}  // namespace movra::yaml
