// The measures of an expression tree: its size and what it reads.

#include <algorithm>

#include "core/model.hpp"

namespace movra::core {

// Depth and node count are built bottom-up by recursing into the children, and a leaf counts as
// depth 1 with one node. For example, a Binary of two leaves gives depth 2 and 3 nodes.
ExprSize Expr::size() const {
    return std::visit(
        [](const auto& n) -> ExprSize {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Binary>) {
                const auto l = n.left->size();
                const auto r = n.right->size();
                return {std::max(l.depth, r.depth) + 1, l.nodes + r.nodes + 1};
            } else if constexpr (std::is_same_v<N, Not> || std::is_same_v<N, Neg>) {
                const auto o = n.operand->size();
                return {o.depth + 1, o.nodes + 1};
            } else if constexpr (std::is_same_v<N, Cond>) {
                const auto c = n.condition->size();
                const auto a = n.first->size();
                const auto b = n.second->size();
                // The depth is the deepest of the three children plus one, and the node count is
                // all three children's nodes plus one.
                return {std::max({c.depth, a.depth, b.depth}) + 1, c.nodes + a.nodes + b.nodes + 1};
            } else {
                return {1, 1};
            }
        },
        node);
}

namespace {

ExprReads merge(ExprReads a, const ExprReads& b) {
    // Keeps the larger part index, where an absent one loses to any present one, and ORs the rate
    // flags. For example, {2, false} merged with {5, true} gives {5, true}.
    if (b.max_part && (!a.max_part || *b.max_part > *a.max_part)) a.max_part = b.max_part;
    a.rate = a.rate || b.rate;
    return a;
}

}  // namespace

ExprReads Expr::reads() const {
    return std::visit(
        [](const auto& n) -> ExprReads {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, Binary>) {
                return merge(n.left->reads(), n.right->reads());
            } else if constexpr (std::is_same_v<N, Not> || std::is_same_v<N, Neg>) {
                // Not and Neg read exactly what their operand reads.
                return n.operand->reads();
            } else if constexpr (std::is_same_v<N, Cond>) {
                return merge(merge(n.condition->reads(), n.first->reads()), n.second->reads());
            } else if constexpr (std::is_same_v<N, Part>) {
                // A Part reads its own index and no rate, while a Rate reads no part but sets the
                // rate flag.
                return {n.index, false};
            } else if constexpr (std::is_same_v<N, Rate>) {
                return {std::nullopt, true};
            } else {
                // Other leaves read nothing, as a default ExprReads says.
                return {};
            }
        },
        node);
}

}  // namespace movra::core
