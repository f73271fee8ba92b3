/*
 * Tells which keys of a note name no registry field, offering the closest field key when one is
 * near. keys_not_fields walks the note's keys and asks nearest_field_key about each missing one,
 * which picks the field with the fewest edits: a case-blind edit distance in which a swap of
 * neighbours is one step.
 */
#include "studio/workbench/note_fields.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace movra::studio {

namespace {

// Folds ASCII capitals only; other bytes, including those of multi-byte characters, must match
// exactly.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Edits from `a` to `b`: insertions, deletions, replacements and swaps of neighbours, byte by byte.
std::size_t edits(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::size_t> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i) at(i, 0) = i;
    for (std::size_t j = 0; j <= m; ++j) at(0, j) = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            std::size_t best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
            // The swap step: "pwoer" to "power" costs 1 here instead of two replacements.
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                best = std::min(best, at(i - 2, j - 2) + 1);
            at(i, j) = best;
        }
    }
    return at(n, m);
}

}  // namespace

std::optional<std::string> nearest_field_key(std::string_view key, std::span<const core::FieldDef> fields) {
    // A key far longer than any field is nothing like one; this also bounds the table below.
    constexpr std::size_t LONGEST = 64;
    if (key.size() > LONGEST) return std::nullopt;
    const core::FieldDef* best = nullptr;
    std::size_t least = 0;
    for (const core::FieldDef& field : fields) {
        const std::size_t length = std::max(field.key.size(), key.size());
        // Edits are never fewer than the difference in length, so a field key more than two bytes
        // longer or shorter is skipped without filling a table.
        if (length - std::min(field.key.size(), key.size()) > 2) continue;
        const std::size_t d = edits(key, field.key);
        if (!best || d < least) {
            best = &field;
            least = d;
        }
    }
    // The second bound turns away keys short enough to rewrite whole: "ab" two edits from a field
    // gives none, and an empty key always does.
    if (!best || least > 2 || least >= key.size()) return std::nullopt;
    return best->key;
}

std::string keys_not_fields(const std::map<std::string, double>& values, std::span<const core::FieldDef> fields) {
    std::string said;
    for (const auto& entry : values) {
        const std::string& key = entry.first;
        if (core::find_field(fields, key)) continue;
        if (!said.empty()) said += ' ';
        const auto near = nearest_field_key(key, fields);
        said += key + " is no field: " + (near ? "did you mean " + *near + "?" : "nothing will check it.");
    }
    return said;
}

}  // namespace movra::studio
