#pragma once
// The values events of one capture replay, held compactly for the checks that follow it: each
// source id and field key once, the numbers of every event in one list. A replay of an hour of
// notifications makes tens of thousands of events; this way they take no memory of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.hpp"
#include "registry/capture_check.hpp"

namespace movra::registry {

class ValueSamples {
public:
    // One values event: its numbers are entries [first, first + count) of the list of numbers.
    struct Sample {
        std::uint64_t t = 0;
        std::uint32_t source = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool stale = false;
    };
    // The id of a key or source that no sample has.
    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

    // The event's numeric fields (lists and nulls left out), as numeric_values takes them.
    void add(std::string_view source_id, std::uint64_t t, const core::FieldValues& fields, bool stale);
    void reserve(std::size_t samples) { samples_.reserve(samples); }

    const std::vector<Sample>& samples() const { return samples_; }
    std::uint32_t key_id(std::string_view key) const { return find(keys_, key); }
    std::uint32_t source_id(std::string_view id) const { return find(sources_, id); }
    // The sample's number under the key, or none.
    std::optional<double> value(const Sample& sample, std::uint32_t key) const {
        for (std::uint32_t i = sample.first; i < sample.first + sample.count; ++i)
            if (entries_[i].key == key) return entries_[i].value;
        return std::nullopt;
    }

    // The samples as the report lists its records, in event order.
    std::vector<ValuesRecord> records() const;

private:
    struct Entry {
        std::uint32_t key = 0;
        double value = 0;
    };
    static std::uint32_t find(const std::vector<std::string>& names, std::string_view name);
    // The id of `name`, added when new; `hint` is tried first.
    static std::uint32_t intern(std::vector<std::string>& names, std::string_view name, std::uint32_t hint);

    std::vector<std::string> sources_;
    std::vector<std::string> keys_;
    std::vector<Sample> samples_;
    std::vector<Entry> entries_;
};

}  // namespace movra::registry
