#pragma once
// The reference tree builder for the YAML tests: every node its own shared object, as the
// builder was before the arena (see reference_node.cpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yaml/node.hpp"

namespace movra::yaml::reference {

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;
    Mark mark;
    std::string tag;
    std::string text;
    std::vector<NodePtr> items;
    std::vector<std::pair<NodePtr, NodePtr>> entries;
};

// The same document, or the same message, as yaml::load_document gives.
std::expected<NodePtr, std::string> load_document(std::string_view text);

}  // namespace movra::yaml::reference
