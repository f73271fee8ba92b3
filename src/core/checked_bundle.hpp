#pragma once
// A bundle that passed the core's checks, with what every core over it works out once: how each
// table decodes, its UUIDs in the form they are compared in, and the index of the match rules.
// It never changes after it is made, so any number of cores, on any threads, share one.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/match_index.hpp"
#include "core/model.hpp"
#include "core/program.hpp"

namespace movra::core {

// What the core reads of one table beside the table itself.
struct TablePlan {
    DecodePlan decode;
    std::string notify_service;          // normalize_uuid of the notify target's, empty without one
    std::string notify_characteristic;   // likewise
    std::vector<std::string> rule_services;  // normalize_uuid of each match rule's service, empty without
    // The table's conditions and instance value, compiled; none where the table has none.
    std::vector<std::optional<Program>> rule_when;  // by match rule
    std::optional<Program> only_when;
    std::optional<Program> instance;
};

class CheckedBundle {
public:
    // Takes the bundle over after checking it; the first rule broken is the one message.
    static std::expected<std::shared_ptr<const CheckedBundle>, std::string> create(Bundle bundle);

    const Bundle& bundle() const { return bundle_; }
    const TablePlan& plan(std::size_t table) const { return plans_[table]; }
    // Broadcast tables and notify tables, each by what their rules require.
    const MatchIndex& broadcast_index() const { return broadcast_index_; }
    const MatchIndex& notify_index() const { return notify_index_; }

private:
    explicit CheckedBundle(Bundle bundle);

    Bundle bundle_;
    std::vector<TablePlan> plans_;  // by table index
    MatchIndex broadcast_index_;
    MatchIndex notify_index_;
};

// The checks alone, on a bundle the caller keeps: the first rule broken, or nothing. Equal
// bundles get equal answers, so a bundle that passed once passes again.
std::expected<void, std::string> check_bundle(const Bundle& bundle);

}  // namespace movra::core
