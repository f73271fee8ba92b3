// The tree builder as it was before nodes moved into an arena: one shared node per YAML node,
// texts and lists of children owned by each node. Kept here as the reference the arena builder
// is compared with.

#include "yaml/reference_node.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "text/number.hpp"

namespace movra::yaml::reference {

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
    NodePtr node;
    std::uint64_t weight = 1;
    std::uint64_t height = 1;
    std::uint64_t bytes = 0;
};

struct Open {
    std::shared_ptr<Node> node;
    std::string anchor;
    std::uint64_t weight = 1;
    std::uint64_t height = 1;
    std::uint64_t bytes = 0;
    NodePtr key;  // a mapping's key waiting for its value
};

class Builder {
public:
    // Each returns false once a limit is broken (the message is then kept in `error`).
    bool scalar(const yaml_event_t& e) {
        auto node = std::make_shared<Node>();
        node->kind = NodeKind::Scalar;
        node->mark = mark_of(e.start_mark);
        const auto& s = e.data.scalar;
        node->style = s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE   ? ScalarStyle::SingleQuoted
                      : s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE ? ScalarStyle::DoubleQuoted
                      : s.style == YAML_LITERAL_SCALAR_STYLE       ? ScalarStyle::Literal
                      : s.style == YAML_FOLDED_SCALAR_STYLE        ? ScalarStyle::Folded
                                                                   : ScalarStyle::Plain;
        if (s.tag) node->tag = reinterpret_cast<const char*>(s.tag);
        node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
        if (!depth_allows(1, node->mark)) return false;
        Built built{node, 1, 1, node->text.size() + node->tag.size()};
        if (s.anchor) anchors_[reinterpret_cast<const char*>(s.anchor)] = built;
        return attach(built);
    }

    bool start(const yaml_event_t& e, NodeKind kind) {
        auto node = std::make_shared<Node>();
        node->kind = kind;
        node->mark = mark_of(e.start_mark);
        const yaml_char_t* tag = kind == NodeKind::Sequence ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        const yaml_char_t* anchor =
            kind == NodeKind::Sequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        if (tag) node->tag = reinterpret_cast<const char*>(tag);
        if (!depth_allows(1, node->mark)) return false;
        Open open{node, anchor ? reinterpret_cast<const char*>(anchor) : "", 1, 1, node->tag.size(), nullptr};
        stack_.push_back(std::move(open));
        return true;
    }

    bool end() {
        Open open = std::move(stack_.back());
        stack_.pop_back();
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

    NodePtr root;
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
        if (parent.node->kind == NodeKind::Sequence) {
            parent.node->items.push_back(child.node);
        } else if (!parent.key) {
            parent.key = child.node;
        } else {
            parent.node->entries.emplace_back(std::move(parent.key), child.node);
            parent.key = nullptr;
        }
        return true;
    }

    std::vector<Open> stack_;
    std::map<std::string, Built> anchors_;
    std::uint64_t alias_nodes_ = 0;
    std::uint64_t alias_bytes_ = 0;
};

}  // namespace

std::expected<NodePtr, std::string> load_document(std::string_view text) {
    Parser parser;
    Feed feed{text, &parser.p};
    yaml_parser_set_input(&parser.p, &Feed::read, &feed);
    Builder builder;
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
                if (building) building = builder.end();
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
    return builder.root;
}

}  // namespace movra::yaml::reference
