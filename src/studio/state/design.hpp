#pragma once
// The plain records of the workbench's work: a table design (the one a session keeps), a table
// text to save, a new field. The service's request records read them from JSON (api/requests.hpp);
// here they know nothing of requests, so that the state and the workbench below the service can
// keep and take them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace movra::studio {

struct Mapping {
    std::string field;
    std::string expr;
    std::optional<std::string> only_when;
    friend bool operator==(const Mapping&, const Mapping&) = default;
};

// A table design: what the propose and design routes are given, and the design a session keeps.
struct TableDesign {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::vector<Mapping> mappings;
    std::optional<std::string> only_when;
    std::optional<std::string> instance_label;
    std::optional<std::string> instance_expr;
    std::optional<std::uint64_t> stale_after_ms;
    std::optional<std::string> provenance;
    std::optional<std::string> verified_on;
    std::optional<std::string> stream;
    friend bool operator==(const TableDesign&, const TableDesign&) = default;

    // All ten members, absent ones as null; mappings as {"expr", "field", "only_when"}.
    json::Value to_value() const;
};

// A table text to save, and whether it may replace the table of the same id.
struct TableYaml {
    std::string yaml;
    bool overwrite = false;
};

// A field to add to the registry.
struct NewField {
    std::string key;
    std::string name;
    std::string unit;
    std::string type;
    std::uint8_t decimals = 0;
    double min = 0;
    double max = 0;
    std::string kind;
    std::string description;
    bool confirm_new = false;
};

}  // namespace movra::studio
