#pragma once
// Inside the YAML layer: a failure together with the place it is about, so that the reader can
// put its path in front.

#include <expected>
#include <string>

#include "yaml/node.hpp"
#include "yaml/value.hpp"

namespace movra::yaml {

struct Fault {
    std::string message;
    Mark mark;
};

std::expected<Value, Fault> to_value_at(const Node& node);

// resolve_scalar(node).is_null(), without making the value.
bool resolves_to_null(const Node& node);

}  // namespace movra::yaml
