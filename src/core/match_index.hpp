#pragma once
// Which tables might take an advertisement, found by what their match rules require: a company
// id, an advertised service, or the start of the device's name. Built once with the bundle, so
// that an advertisement costs the few tables that could take it, not every table loaded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"

namespace movra::core {

// What the rules of every table test of one advertisement, worked out once for it.
struct AdvertKeys {
    std::optional<std::uint16_t> company;   // the first two bytes of the manufacturer data
    std::optional<std::string_view> name;   // the advertised name, trimmed of white space
    std::span<const std::string> services;  // the advertised services in normalize_uuid form
};

class MatchIndex {
public:
    MatchIndex() = default;
    // Indexes the rules of the tables of one reader. Only notify rules test an advertised service.
    MatchIndex(std::span<const Table> tables, Reader reader);

    // The indexed tables, ascending and each once, that have a rule the advertisement might pass,
    // put in place of what `out` held. A table with a passing rule is always among them; rules are
    // not tested here.
    void candidates(const AdvertKeys& advert, std::vector<std::uint32_t>& out) const;

    // Whether any rule tests an advertised service: without one, the advertisement's services
    // need no normal form.
    bool tests_services() const { return tests_services_; }

private:
    void add(const MatchRule& rule, std::uint32_t table);

    // Each rule is filed under one thing it requires: its company id when it has one, else its
    // service, else the first byte of its name prefix folded to lower case (an empty prefix takes
    // any name). A rule is never filed under more than one, as an advertisement must meet them all.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> by_company_;  // sorted
    std::vector<std::pair<std::string, std::uint32_t>> by_service_;    // sorted, normalize_uuid form
    std::array<std::vector<std::uint32_t>, 256> by_name_start_;
    std::vector<std::uint32_t> any_name_;
    bool services_ = false;
    bool tests_services_ = false;
};

}  // namespace movra::core
