#pragma once
// Table compilation: the text of one table file, checked rule by rule and turned into the
// decoding core's `Table`.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "registry/registry.hpp"

namespace movra::registry {

// Compiles one table text. Every problem is appended to `problems`, each beginning with
// `source` (the file's path in the registry, or "table"); only an unreadable YAML text stops the
// checks. `expected_id`, when given, is what the id must be (the file's stem). `field_keys` are
// the registry's field keys. The table is returned exactly when no problem was appended; when
// its status is "draft" its id is then added to `drafts`.
std::optional<core::Table> compile_table(std::string_view text, std::string_view source,
                                         std::optional<std::string_view> expected_id,
                                         const std::set<std::string>& field_keys,
                                         std::vector<std::string>& problems, std::set<std::string>& drafts);

// Compiles a table text that is not a registry file (a draft from the studio) against the
// registry's fields, under the source name "table", and lets the decoding core check it. The
// result holds the registry's fields, tolerances and descriptions and that one table, and no
// drafts. A failure is the compiler's problems, or the core's one message.
std::expected<Registry, std::vector<std::string>> compile_table_text(const Registry& registry, std::string_view text);

}  // namespace movra::registry
