#pragma once
// What a write to the registry answers (a refusal the page shows is an answer too, an error its
// message), and how one of its checks ends the write early with it.

#include <expected>
#include <string>
#include <utility>

#include "json/value.hpp"

namespace movra::studio {

using Answer = std::expected<json::Value, std::string>;

inline std::unexpected<Answer> ends(json::Value value) { return std::unexpected<Answer>(Answer(std::move(value))); }
inline std::unexpected<Answer> ends(std::string message) {
    return std::unexpected<Answer>(Answer(std::unexpect, std::move(message)));
}

}  // namespace movra::studio
