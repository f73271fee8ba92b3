#include "yaml/node.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "text/number.hpp"
#include "text/utf8.hpp"

namespace movra::yaml {

namespace {

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

std::string at(Mark m) { return fmt::format(" at line {} column {}", m.line, m.column); }

// The reader names a byte offset only; turn it into a line and a column of characters.
Mark mark_of_offset(std::string_view text, std::size_t offset) {
    Mark m{1, 1};
    std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            ++m.line;
            m.column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

std::string syntax_message(const yaml_parser_t& parser, std::string_view text) {
    if (parser.error == YAML_MEMORY_ERROR) return "out of memory";
    std::string problem = parser.problem ? parser.problem : "unknown error";
    if (parser.error == YAML_READER_ERROR) return problem + at(mark_of_offset(text, parser.problem_offset));
    std::string out = problem + at(mark_of(parser.problem_mark));
    if (parser.context) out += fmt::format(", {}{}", parser.context, at(mark_of(parser.context_mark)));
    return out;
}

struct Parser {
    yaml_parser_t p{};
    Parser() { yaml_parser_initialize(&p); }
    ~Parser() { yaml_parser_delete(&p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// The text handed to the reader a little at a time. Once the open flow collections ("[", "{") are
// deeper than any document may be, the rest is withheld: the reader's look-ahead costs grow with
// the flow depth for every token, so a text of nested brackets would otherwise take minutes before
// the first event could show the depth. What was read still yields the events that break the limit.
struct Feed {
    static constexpr std::size_t PIECE = 1024;
    std::string_view rest;
    const yaml_parser_t* parser = nullptr;
    bool cut = false;

    static int read(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
        auto* feed = static_cast<Feed*>(data);
        if (feed->parser->flow_level > static_cast<int>(MAX_DEPTH)) {
            feed->cut = true;
            feed->rest = {};
        }
        const std::size_t n = std::min({size, PIECE, feed->rest.size()});
        std::copy_n(feed->rest.data(), n, buffer);
        feed->rest.remove_prefix(n);
        *size_read = n;
        return 1;
    }
};

struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
};

// A finished node with what the limits need: the nodes and the bytes of text and tags it stands
// for once every alias below it is expanded, and its height.
struct Built {
    NodePtr node = nullptr;
    std::uint64_t weight = 1;
    std::uint64_t height = 1;
    std::uint64_t bytes = 0;
};

// A collection whose end has not come yet; its children wait on the builder's one list of
// children from `first` on (a mapping's keys and values in turn).
struct Open {
    Node* node = nullptr;
    std::size_t first = 0;
    std::string anchor;
    std::uint64_t weight = 1;
    std::uint64_t height = 1;
    std::uint64_t bytes = 0;
};

ScalarStyle style_of(yaml_scalar_style_t style) {
    switch (style) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
        default: return ScalarStyle::Plain;
    }
}

std::string_view text_of(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

class Builder {
public:
    explicit Builder(Arena& arena) : arena_(arena) {}

    // Each returns false once a limit is broken (the message is then kept in `error`).
    bool scalar(const yaml_event_t& e) {
        Node* node = arena_.node();
        node->kind = NodeKind::Scalar;
        node->mark = mark_of(e.start_mark);
        node->begin = e.start_mark.index;
        node->end = e.end_mark.index;
        const auto& s = e.data.scalar;
        node->style = style_of(s.style);
        node->tag = arena_.copy(text_of(s.tag));
        node->text = arena_.copy(std::string_view(reinterpret_cast<const char*>(s.value), s.length));
        if (!depth_allows(1, node->mark)) return false;
        Built built{node, 1, 1, node->text.size() + node->tag.size()};
        if (s.anchor) anchors_[reinterpret_cast<const char*>(s.anchor)] = built;
        return attach(built);
    }

    bool start(const yaml_event_t& e, NodeKind kind) {
        Node* node = arena_.node();
        node->kind = kind;
        node->mark = mark_of(e.start_mark);
        node->begin = e.start_mark.index;
        const yaml_char_t* tag = kind == NodeKind::Sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        const yaml_char_t* anchor =
            kind == NodeKind::Sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        node->tag = arena_.copy(text_of(tag));
        if (!depth_allows(1, node->mark)) return false;
        stack_.push_back(Open{node, children_.size(), std::string(text_of(anchor)), 1, 1, node->tag.size()});
        return true;
    }

    bool end(const yaml_event_t& e) {
        Open open = std::move(stack_.back());
        open.node->end = e.end_mark.index;
        stack_.pop_back();
        const std::span<const NodePtr> children = std::span<const NodePtr>(children_).subspan(open.first);
        if (open.node->kind == NodeKind::Sequence) {
            open.node->items = arena_.copy(children);
        } else if (!children.empty()) {
            // A mapping's events come in pairs: every key is followed by its value.
            auto* pairs = static_cast<NodePair*>(arena_.allocate(sizeof(NodePair) * (children.size() / 2), alignof(NodePair)));
            for (std::size_t i = 0; i + 1 < children.size(); i += 2)
                ::new (&pairs[i / 2]) NodePair(children[i], children[i + 1]);
            open.node->entries = std::span<const NodePair>(pairs, children.size() / 2);
        }
        children_.resize(open.first);
        Built built{open.node, open.weight, open.height, open.bytes};
        if (!open.anchor.empty()) anchors_[open.anchor] = built;
        return attach(built);
    }

    bool alias(const yaml_event_t& e) {
        Mark mark = mark_of(e.start_mark);
        auto found = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
        if (found == anchors_.end()) {
            // Also an alias to a node that is still open: following it would never end.
            error = fmt::format("unknown anchor{}", at(mark));
            return false;
        }
        const Built& target = found->second;
        if (!depth_allows(target.height, mark)) return false;
        alias_nodes_ = text::sat_add(alias_nodes_, target.weight);
        if (alias_nodes_ > MAX_ALIAS_NODES) {
            error = fmt::format("aliases expand to more than {} nodes{}", MAX_ALIAS_NODES, at(mark));
            return false;
        }
        alias_bytes_ = text::sat_add(alias_bytes_, target.bytes);
        if (alias_bytes_ > MAX_ALIAS_BYTES) {
            error = fmt::format("aliases expand to more than {} bytes{}", MAX_ALIAS_BYTES, at(mark));
            return false;
        }
        return attach(target);
    }

    NodePtr root = nullptr;
    std::string error;

private:
    bool depth_allows(std::uint64_t height, Mark mark) {
        if (stack_.size() + height > MAX_DEPTH) {
            error = fmt::format("recursion limit exceeded{}", at(mark));
            return false;
        }
        return true;
    }

    bool attach(const Built& child) {
        if (stack_.empty()) {
            root = child.node;
            return true;
        }
        Open& parent = stack_.back();
        parent.weight = text::sat_add(parent.weight, child.weight);
        parent.height = std::max(parent.height, child.height + 1);
        parent.bytes = text::sat_add(parent.bytes, child.bytes);
        children_.push_back(child.node);
        return true;
    }

    Arena& arena_;
    std::vector<Open> stack_;
    std::vector<NodePtr> children_;
    std::map<std::string, Built, std::less<>> anchors_;
    std::uint64_t alias_nodes_ = 0;
    std::uint64_t alias_bytes_ = 0;
};

// A first block that holds the nodes of a usual text, so that most texts take one.
std::size_t first_block(std::string_view text) { return std::clamp<std::size_t>(text.size() * 16, 1024, 256 * 1024); }

}  // namespace

std::size_t byte_offset(std::string_view text, std::uint64_t index) {
    // The scanner counts neither a UTF-8 byte-order mark nor the continuation bytes of a character.
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (std::uint64_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (seen++ == index) return at;
    }
    return text.size();
}

std::string place_suffix(Mark mark) {
    if (!mark.known() || (mark.line == 1 && mark.column == 1)) return {};
    return at(mark);
}

Arena::Arena(std::size_t first) : last_size_(first / 2) {}

struct Arena::Block {
    Block* earlier;
};

void Arena::Free::operator()(Block* b) const {
    while (b) {
        Block* earlier = b->earlier;
        ::operator delete(b);
        b = earlier;
    }
}

Arena::~Arena() = default;

void* Arena::allocate(std::size_t bytes, std::size_t align) {
    auto aligned = [&]() -> std::byte* {
        if (!next_) return nullptr;
        const auto p = reinterpret_cast<std::uintptr_t>(next_);
        const auto at = (p + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
        if (at > reinterpret_cast<std::uintptr_t>(end_) || bytes > reinterpret_cast<std::uintptr_t>(end_) - at)
            return nullptr;
        return next_ + (at - p);
    };
    std::byte* out = aligned();
    if (!out) {
        const std::size_t size = std::max(last_size_ * 2, bytes + align);
        auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
        block->earlier = head_.release();
        head_.reset(block);
        last_size_ = size;
        next_ = reinterpret_cast<std::byte*>(block + 1);
        end_ = next_ + size;
        out = aligned();
    }
    next_ = out + bytes;
    return out;
}

std::string_view Arena::copy(std::string_view text) {
    if (text.empty()) return {};
    auto* out = static_cast<char*>(allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), out);
    return {out, text.size()};
}

std::expected<Document, std::string> load_document(std::string_view text) {
    Parser parser;
    Feed feed{text, &parser.p};
    yaml_parser_set_input(&parser.p, &Feed::read, &feed);
    Arena arena(first_block(text));
    Builder builder(arena);
    int documents = 0;
    bool building = true;  // until the first document is done or a limit is broken
    for (;;) {
        Event event;
        if (!yaml_parser_parse(&parser.p, &event.e)) {
            if (feed.cut) {
                if (!builder.error.empty()) return std::unexpected(builder.error);
                return std::unexpected(fmt::format("recursion limit exceeded{}", at(mark_of(parser.p.mark))));
            }
            return std::unexpected(syntax_message(parser.p, text));
        }
        const yaml_event_t& e = event.e;
        if (e.type == YAML_STREAM_END_EVENT) break;
        switch (e.type) {
            case YAML_DOCUMENT_START_EVENT: ++documents; break;
            case YAML_DOCUMENT_END_EVENT: building = false; break;
            case YAML_SCALAR_EVENT:
                if (building) building = builder.scalar(e);
                break;
            case YAML_SEQUENCE_START_EVENT:
                if (building) building = builder.start(e, NodeKind::Sequence);
                break;
            case YAML_MAPPING_START_EVENT:
                if (building) building = builder.start(e, NodeKind::Mapping);
                break;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (building) building = builder.end(e);
                break;
            case YAML_ALIAS_EVENT:
                if (building) building = builder.alias(e);
                break;
            default: break;
        }
    }
    if (documents == 0) return std::unexpected(std::string("EOF while parsing a value"));
    if (documents > 1)
        return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
    if (!builder.error.empty()) return std::unexpected(builder.error);
    NodePtr root = builder.root;
    return Document(std::move(arena), root);
}

}  // namespace movra::yaml
