#pragma once
// Fields of the registry that may mean the same as a field about to be added: a shared word of
// name and key, or the same unit and kind. Field ids are never reused, so these are offered first.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "registry/registry.hpp"

namespace movra::studio {

// The next word of `text` from byte `position` on (advanced past it): a maximal run of Unicode
// letters and numbers of the lower-cased text, at least 3 bytes long. None at the end.
std::optional<std::string> words_next(std::string_view lowered, std::size_t& position);

// The words of a text as a set.
std::set<std::string> words(std::string_view text);

// What the new field is, as the request gives it; `kind` is one of the four kind words.
struct FieldQuery {
    std::string name;
    std::string key;  // trimmed
    std::string unit;
    std::string kind;
};

// Walks the registry's fields in order and yields each similar one as
// {"description", "key", "name", "unit"}.
class SimilarFieldsNext {
public:
    SimilarFieldsNext(const registry::Registry& registry, const FieldQuery& query);
    std::optional<json::Value> operator()();

private:
    const registry::Registry& registry_;
    std::size_t position_ = 0;
    std::set<std::string> words_;
    std::string unit_;  // trimmed; empty matches nothing
    std::string kind_;
};

std::vector<json::Value> similar_fields(const registry::Registry& registry, const FieldQuery& query);

// The last of the next steps after a save.
std::string git_push_hint();

}  // namespace movra::studio
