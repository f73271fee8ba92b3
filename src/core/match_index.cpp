#include "text/ascii.hpp"
#include "core/match_index.hpp"

#include <algorithm>

#include "core/uuid.hpp"
#include "text/unicode.hpp"

namespace movra::core {

namespace {

// Names are compared with ASCII letters folded: a prefix and a name meet under the same byte.
// The empty name starts with byte 0. One byte is folded in place: no text is made per advertisement.
unsigned char folded_start(std::string_view s) {
    return static_cast<unsigned char>(s.empty() ? '\0' : text::ascii_lower(s.front()));
}

template <typename Key>
void append_equal(const std::vector<std::pair<Key, std::uint32_t>>& sorted, const auto& key, std::vector<std::uint32_t>& out) {
    if (sorted.empty()) return;
    auto at = std::lower_bound(sorted.begin(), sorted.end(), key, [](const auto& entry, const auto& k) { return entry.first < k; });
    for (; at != sorted.end() && at->first == key; ++at) out.push_back(at->second);
}

}  // namespace

MatchIndex::MatchIndex(std::span<const Table> tables, Reader reader) : services_(reader == Reader::Notify) {
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (tables[i].reader == reader)
            for (const auto& rule : tables[i].match) add(rule, static_cast<std::uint32_t>(i));
    // Tables were added in ascending order, each rule in turn: only the keyed lists need sorting,
    // and every list may name a table twice (two rules of one table).
    std::sort(by_company_.begin(), by_company_.end());
    std::sort(by_service_.begin(), by_service_.end());
    by_company_.erase(std::unique(by_company_.begin(), by_company_.end()), by_company_.end());
    by_service_.erase(std::unique(by_service_.begin(), by_service_.end()), by_service_.end());
    for (auto& list : by_name_start_) list.erase(std::unique(list.begin(), list.end()), list.end());
    any_name_.erase(std::unique(any_name_.begin(), any_name_.end()), any_name_.end());
}

void MatchIndex::add(const MatchRule& rule, std::uint32_t table) {
    tests_services_ = tests_services_ || (services_ && rule.service);
    if (rule.manufacturer_id)
        by_company_.emplace_back(*rule.manufacturer_id, table);
    else if (services_ && rule.service)
        by_service_.emplace_back(normalize_uuid(*rule.service), table);
    else if (rule.name_prefix && !rule.name_prefix->empty())
        by_name_start_[folded_start(*rule.name_prefix)].push_back(table);
    else if (rule.name_prefix)
        any_name_.push_back(table);
    // A rule that requires none of the three passes no advertisement: the checks refuse it.
}

void MatchIndex::candidates(const AdvertKeys& advert, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (advert.company) append_equal(by_company_, *advert.company, out);
    for (const auto& service : advert.services) append_equal(by_service_, service, out);
    // Mostly empty lists: not inserted at all, which is no call.
    if (advert.name) {
        if (!any_name_.empty()) out.insert(out.end(), any_name_.begin(), any_name_.end());
        if (!advert.name->empty()) {
            const auto& list = by_name_start_[folded_start(*advert.name)];
            if (!list.empty()) out.insert(out.end(), list.begin(), list.end());
        }
    }
    // Several lists, or one table under several keys: back to bundle order, each table once.
    if (out.size() > 1) {
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
}

}  // namespace movra::core
