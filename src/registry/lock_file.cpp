/*
 * Reads fields.lock.json into a Lock through a JSON reader built on each call, and checks a
 * registry's field definitions against it. load_lock reads and parses the file, turning most read
 * failures into an empty lock. check_lock then walks the lock's entries and then the definitions,
 * appending one message per broken rule.
 */
#include "registry/lock_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/decode.hpp"
#include "os/file.hpp"
#include "text/utf8.hpp"

namespace movra::registry {

namespace {

// Builds the enumeration reader from core's word list: the word at index i stands for the
// enumerator whose value is i, so the list's order must follow the enum's.
template <typename E>
json::Read<E> words() {
    std::vector<std::pair<std::string_view, E>> values;
    const std::span<const std::string_view> all = core::words<E>();
    for (std::size_t i = 0; i < all.size(); ++i) values.emplace_back(all[i], static_cast<E>(i));
    return json::enumeration<E>(std::move(values));
}

json::Read<Lock> lock_reader() {
    json::Record<LockedField> locked{"struct LockedField",
                                     {
                                         json::field("id", &LockedField::id),
                                         json::field("key", &LockedField::key),
                                         json::field("unit", &LockedField::unit),
                                         json::field("type", &LockedField::type, words<core::FieldType>()),
                                         json::field("decimals", &LockedField::decimals),
                                         json::field("kind", &LockedField::kind, words<core::SampleKind>()),
                                     }};
    // Both members may be absent; each element of stable is read with the LockedField record
    // above, its type and kind as words.
    json::Record<Lock> lock{"struct Lock",
                            {
                                json::field("stable", &Lock::stable,
                                            json::list(json::record_reader(std::move(locked))),
                                            json::Presence::Optional),
                                json::field("retired_ids", &Lock::retired_ids, json::Presence::Optional),
                            }};
    return json::record_reader(std::move(lock));
}

// The id is not compared, since the caller has already found the definition by id.
bool same_frozen(const LockedField& entry, const core::FieldDef& def) {
    return entry.key == def.key && entry.unit == def.unit && entry.type == def.type &&
           entry.decimals == def.decimals && entry.kind == def.kind;
}

}  // namespace

std::expected<Lock, std::string> parse_lock(std::string_view text) {
    auto lock = json::decode(text, lock_reader());
    if (!lock) return std::unexpected(lock.error().text());
    return std::move(*lock);
}

Lock load_lock(const std::filesystem::path& root, std::vector<std::string>& problems) {
    auto text = os::read_utf8_file(root / LOCK_FILE);
    // Any other read failure, such as a missing, unreadable or non-UTF-8 file, gives an empty lock
    // with no problem, so every definition marked stable is then reported as not in the lock.
    if (!text) {
        // A link or a special file in its place is refused, not read as no lock.
        if (text.error() == os::IoError{os::NOT_REGULAR_FILE}.text())
            problems.push_back(fmt::format("{} is not a regular file", LOCK_FILE));
        return {};
    }
    auto lock = parse_lock(*text);
    if (!lock) {
        problems.push_back(fmt::format("{}: {}", LOCK_FILE, lock.error()));
        return {};
    }
    return std::move(*lock);
}

void check_lock(const Lock& lock, std::span<const core::FieldDef> fields, std::vector<std::string>& problems) {
    for (const LockedField& entry : lock.stable) {
        // A linear search per entry. A locked id with no definition reports only its removal and
        // skips the frozen and tier checks, as there is nothing to compare.
        auto def = std::find_if(fields.begin(), fields.end(), [&](const core::FieldDef& f) { return f.id == entry.id; });
        if (def == fields.end()) {
            problems.push_back(fmt::format("stable field '{}' (id {}) was removed: stable fields are append-only",
                                           entry.key, entry.id));
            continue;
        }
        if (!same_frozen(entry, *def))
            problems.push_back(fmt::format(
                "stable field '{}' (id {}) was changed: id, key, unit, type, decimals and kind are frozen", entry.key,
                entry.id));
        // Independent of the frozen check: a field that both changed and went back to experimental
        // gets both messages.
        if (def->tier == core::Tier::Experimental)
            problems.push_back(fmt::format("field '{}' was stable and cannot go back to experimental", def->key));
    }
    // The second pass is over definitions. A definition whose id is both retired and locked gets
    // the retired message and no lock message.
    for (const core::FieldDef& def : fields) {
        if (std::find(lock.retired_ids.begin(), lock.retired_ids.end(), def.id) != lock.retired_ids.end())
            problems.push_back(
                fmt::format("field '{}': id {} was retired and cannot be used again", def.key, def.id));
        bool locked = std::any_of(lock.stable.begin(), lock.stable.end(),
                                  [&](const LockedField& e) { return e.id == def.id; });
        // Experimental fields missing from the lock are allowed; only those marked stable must be
        // listed.
        if (def.tier == core::Tier::Stable && !locked)
            problems.push_back(fmt::format(
                "field '{}' is marked stable but is not in fields.lock.json (a maintainer runs `movra check "
                "--accept-stable`)",
                def.key));
    }
}

}  // namespace movra::registry
