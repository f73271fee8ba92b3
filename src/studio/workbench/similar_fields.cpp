/*
 * Finds registry fields that look like a queried one. Lowercased names and keys are split into
 * words of at least three bytes. A field matches when it shares such a word with the query, or has
 * the query's non-empty unit and the same kind. SimilarFieldsNext walks the registry's fields one
 * match per call, and similar_fields collects every match into a list.
 */
#include "studio/workbench/similar_fields.hpp"

#include "core/model.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace movra::studio {

namespace {

// Counted in UTF-8 bytes, not code points: a word of two two-byte letters is long enough.
constexpr std::size_t MIN_WORD_BYTES = 3;

void add_words(std::set<std::string>& out, std::string_view text) {
    const std::string lowered = text::to_lower(text);
    std::size_t position = 0;
    while (auto word = words_next(lowered, position)) out.insert(std::move(*word));
}

bool shares_word(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const auto& word : a)
        if (b.contains(word)) return true;
    return false;
}

}  // namespace

std::optional<std::string> words_next(std::string_view lowered, std::size_t& position) {
    while (position < lowered.size()) {
        // One pass over the rest: where the next run of letters and numbers starts and ends.
        std::size_t start = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        // After the first end is found, the callback returns at once for the rest of the text.
        // Offsets are within the substring, so position is added back.
        text::for_each_code_point(lowered.substr(position), [&](char32_t c, std::size_t offset, std::size_t) {
            if (end != std::string_view::npos) return;
            const bool in_word = text::is_alphanumeric(c);
            if (in_word && start == std::string_view::npos) start = position + offset;
            if (!in_word && start != std::string_view::npos) end = position + offset;
        });
        // No letter or number is left: position moves to the end, so later calls return nothing
        // too.
        if (start == std::string_view::npos) {
            position = lowered.size();
            return std::nullopt;
        }
        if (end == std::string_view::npos) end = lowered.size();
        position = end;
        // A short run is skipped and the loop goes on from its end: "rpm of fan" gives "rpm" and
        // "fan" but not "of".
        if (end - start >= MIN_WORD_BYTES) return std::string(lowered.substr(start, end - start));
    }
    return std::nullopt;
}

std::set<std::string> words(std::string_view text) {
    std::set<std::string> out;
    add_words(out, text);
    return out;
}

SimilarFieldsNext::SimilarFieldsNext(const registry::Registry& registry, const FieldQuery& query)
    : registry_(registry), unit_(text::trim(query.unit)), kind_(query.kind) {
    add_words(words_, query.name);
    add_words(words_, query.key);
}

std::optional<json::Value> SimilarFieldsNext::operator()() {
    const auto& fields = registry_.bundle.fields;
    // position_ moves past a field before it is returned, so the next call resumes after it; once
    // past the last field, every call returns nothing.
    while (position_ < fields.size()) {
        const core::FieldDef& field = fields[position_++];
        std::set<std::string> field_words;
        add_words(field_words, field.name);
        add_words(field_words, field.key);
        const bool similar = shares_word(words_, field_words) ||
                             (!unit_.empty() && unit_ == field.unit && core::word(field.kind) == kind_);
        if (!similar) continue;
        // A field with no entry in descriptions is answered with a null description.
        auto description = registry_.descriptions.find(field.key);
        return json::object({
            {"description", description != registry_.descriptions.end() ? json::Value(description->second)
                                                                          : json::Value(nullptr)},
            {"key", field.key},
            {"name", field.name},
            {"unit", field.unit},
        });
    }
    return std::nullopt;
}

std::vector<json::Value> similar_fields(const registry::Registry& registry, const FieldQuery& query) {
    std::vector<json::Value> out;
    SimilarFieldsNext next(registry, query);
    while (auto field = next()) out.push_back(std::move(*field));
    return out;
}

std::string git_push_hint() { return "git push  (then open a pull request)"; }

}  // namespace movra::studio
