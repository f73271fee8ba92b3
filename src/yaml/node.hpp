#pragma once
// A YAML text as a tree of positioned nodes: scalars keep the text as written and their style,
// collections their items in order, every node its tag and its place in the text. Aliases are
// resolved while loading: an alias is the node its anchor names, shared rather than copied.
//
// Every node of a document, its texts and its lists of children live in one arena that the
// document owns: reading a text allocates a few blocks rather than a few per node, and the nodes
// stay where they are for as long as the document lives, however it is moved.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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
using NodePtr = const Node*;
using NodePair = std::pair<NodePtr, NodePtr>;

// Views into the arena of the document that holds the node.
struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    Mark mark;
    // Where the node is written: from `begin` up to `end`, in characters from the start of the text
    // (after a byte-order mark), as the scanner counts them; its properties (tag, anchor) included.
    // An alias is the node its anchor names, so these are the anchored node's.
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // The resolved tag ("tag:yaml.org,2002:str", "!custom"), empty when none was written.
    std::string_view tag;
    std::string_view text;              // a scalar's value (quotes, escapes and folding already applied)
    std::span<const NodePtr> items;     // a sequence's items
    std::span<const NodePair> entries;  // a mapping's keys and values, in order

    // Nothing written at all: a key or "-" with no value, or a document with no content.
    bool is_empty() const { return kind == NodeKind::Scalar && style == ScalarStyle::Plain && text.empty() && tag.empty(); }
};

// Memory handed out in order from a few large blocks and given back all at once. Blocks never
// move, so a moved arena keeps every pointer into it valid.
class Arena {
public:
    // `first` is the size of the first block; later blocks are at least twice the last.
    explicit Arena(std::size_t first = 1024);
    // A moved-from arena holds nothing and starts a new block at its next allocation.
    Arena(Arena&& other) noexcept
        : head_(std::move(other.head_)),
          next_(std::exchange(other.next_, nullptr)),
          end_(std::exchange(other.end_, nullptr)),
          last_size_(other.last_size_) {}
    Arena& operator=(Arena&& other) noexcept {
        head_ = std::move(other.head_);
        next_ = std::exchange(other.next_, nullptr);
        end_ = std::exchange(other.end_, nullptr);
        last_size_ = other.last_size_;
        return *this;
    }
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(std::size_t bytes, std::size_t align);
    // Nodes and views need no destructor: the arena runs none.
    Node* node() { return ::new (allocate(sizeof(Node), alignof(Node))) Node{}; }
    std::string_view copy(std::string_view text);
    template <typename T>
    std::span<const T> copy(std::span<const T> items) {
        if (items.empty()) return {};
        auto* out = static_cast<T*>(allocate(items.size_bytes(), alignof(T)));
        std::uninitialized_copy(items.begin(), items.end(), out);
        return {out, items.size()};
    }

private:
    struct Block;
    struct Free {
        void operator()(Block* b) const;
    };
    std::unique_ptr<Block, Free> head_;  // the block being filled; it holds the earlier ones
    std::byte* next_ = nullptr;
    std::byte* end_ = nullptr;
    std::size_t last_size_ = 0;
};

// A tree of nodes and the arena that holds it. `*doc` is the root node.
class Document {
public:
    Document(Arena arena, NodePtr root) : arena_(std::move(arena)), root_(root) {}
    const Node& root() const { return *root_; }
    const Node& operator*() const { return *root_; }
    NodePtr operator->() const { return root_; }

private:
    Arena arena_;
    NodePtr root_;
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
std::expected<Document, std::string> load_document(std::string_view text);

// The byte offset in `text` of the character at `index`, counted as Node::begin and Node::end are;
// the text's size when the index is past its end.
std::size_t byte_offset(std::string_view text, std::uint64_t index);

// " at line L column C" for a known place other than line 1 column 1, else nothing.
std::string place_suffix(Mark mark);

}  // namespace movra::yaml
