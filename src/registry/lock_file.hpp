#pragma once
// The lock of stable fields, fields.lock.json in the registry root: what is frozen about every
// stable field, and the ids that were retired. Kept by the registry's maintainers; the program
// only reads it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace movra::registry {

inline constexpr std::string_view LOCK_FILE = "fields.lock.json";

struct LockedField {
    std::uint32_t id = 0;
    std::string key;
    std::string unit;
    core::FieldType type = core::FieldType::Int;
    std::uint8_t decimals = 0;
    core::SampleKind kind = core::SampleKind::Instantaneous;
    friend bool operator==(const LockedField&, const LockedField&) = default;
};

struct Lock {
    std::vector<LockedField> stable;
    std::vector<std::uint32_t> retired_ids;
    friend bool operator==(const Lock&, const Lock&) = default;
};

// One JSON value, an object or an array of the members in order; else the JSON reader's message
// with its position.
std::expected<Lock, std::string> parse_lock(std::string_view text);

// The lock of the registry at `root`. A file that is missing, unreadable or not UTF-8 is an empty
// lock, silently; a malformed one appends "fields.lock.json: {}" and is an empty lock too.
Lock load_lock(const std::filesystem::path& root, std::vector<std::string>& problems);

// The lock rules against the field definitions (ascending by id); each broken rule appends its
// message: first each locked entry in the file's order, then each definition.
void check_lock(const Lock& lock, std::span<const core::FieldDef> fields, std::vector<std::string>& problems);

}  // namespace movra::registry
