/*
 * Reads one field file's YAML into a FieldSrc, checks it against the field rules, and converts it
 * to the core definition. check_field never stops at the first broken rule: every failed check
 * appends its own message, so one file can yield several problems at once. Duplicate ids are found
 * only among `earlier`, so the caller must pass the definitions already accepted, in file-name
 * order.
 */
#include "registry/field_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace movra::registry {

namespace {
constexpr std::size_t MAX_KEY_LENGTH = 40;
constexpr std::uint8_t MAX_DECIMALS = 4;
}  // namespace

std::expected<FieldSrc, std::string> FieldSrc::deserialize(std::string_view text) {
    return yaml::from_text<FieldSrc>(text);
}

bool is_field_key(std::string_view key) {
    // Length and first character are tested before the loop: "" and a 41-character key fail at
    // once, "1a" fails on its first character, and "a1_" passes.
    if (key.empty() || key.size() > MAX_KEY_LENGTH || !text::is_ascii_lower(key.front())) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return text::is_ascii_lower(c) || text::is_ascii_digit(c) || c == '_'; });
}

void check_field(const FieldSrc& field, std::string_view source, std::string_view stem,
                 std::span<const core::FieldDef> earlier, std::vector<std::string>& problems) {
    if (!is_field_key(field.key))
        problems.push_back(fmt::format("{}: key '{}' must be lower case letters, digits and _", source, field.key));
    // The stem is compared exactly, even when the key itself is malformed: key "speed" in
    // "rpm.yaml" asks for "speed.yaml".
    if (stem != field.key) problems.push_back(fmt::format("{}: the file must be named {}.yaml", source, field.key));
    if (field.id == 0) problems.push_back(fmt::format("{}: id 0 is not allowed", source));
    // A NaN limit never counts as above the other.
    if (field.min > field.max) problems.push_back(fmt::format("{}: min is above max", source));
    // The rules are independent: an int field with decimals 5 gets both this message and the limit
    // one below.
    if (field.type == core::FieldType::Int && field.decimals != 0)
        problems.push_back(fmt::format("{}: an int field has no decimals", source));
    if (field.decimals > MAX_DECIMALS) problems.push_back(fmt::format("{}: at most {} decimals", source, unsigned{MAX_DECIMALS}));
    // Trimmed first, so a name or description of only white space counts as missing.
    if (text::trim(field.name).empty() || text::trim(field.description).empty())
        problems.push_back(fmt::format("{}: name and description are required", source));
    // Only the first earlier definition with the same id is named in the message.
    auto same_id = std::find_if(earlier.begin(), earlier.end(), [&](const core::FieldDef& f) { return f.id == field.id; });
    if (same_id != earlier.end())
        problems.push_back(fmt::format("{}: id {} is already used by '{}'", source, field.id, same_id->key));
}

core::FieldDef field_def(const FieldSrc& field) {
    // Positional aggregate initialisation in FieldDef's member order, so reordering FieldDef's
    // members would misassign these. Tolerance and description are not carried over.
    return core::FieldDef{field.key, field.id,  field.name, field.unit, field.type,
                          field.decimals, field.min, field.max, field.kind, field.tier};
}

std::string trimmed_description(const FieldSrc& field) { return std::string(text::trim(field.description)); }

}  // namespace movra::registry
