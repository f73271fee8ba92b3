#include "registry/value_samples.hpp"

namespace movra::registry {

std::uint32_t ValueSamples::find(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (core::same_key(names[i], name)) return static_cast<std::uint32_t>(i);
    return NONE;
}

std::uint32_t ValueSamples::intern(std::vector<std::string>& names, std::string_view name, std::uint32_t hint) {
    if (hint < names.size() && core::same_key(names[hint], name)) return hint;
    if (const std::uint32_t found = find(names, name); found != NONE) return found;
    names.emplace_back(name);
    return static_cast<std::uint32_t>(names.size() - 1);
}

void ValueSamples::add(std::string_view source_id, std::uint64_t t, const core::FieldValues& fields, bool stale) {
    Sample sample;
    sample.t = t;
    sample.stale = stale;
    sample.source = intern(sources_, source_id, samples_.empty() ? 0 : samples_.back().source);
    sample.first = static_cast<std::uint32_t>(entries_.size());
    // Events of one source mostly carry the same keys as the one before: its keys, place by
    // place, are tried first.
    const Sample* before = samples_.empty() ? nullptr : &samples_.back();
    for (const auto& [key, value] : fields) {
        if (!value.is_number()) continue;
        const std::uint32_t hint =
            before && sample.count < before->count ? entries_[before->first + sample.count].key : NONE;
        entries_.push_back(Entry{intern(keys_, key, hint), value.as_number()});
        ++sample.count;
    }
    samples_.push_back(sample);
}

std::vector<ValuesRecord> ValueSamples::records() const {
    std::vector<ValuesRecord> out(samples_.size());
    for (std::size_t k = 0; k < samples_.size(); ++k) {
        const Sample& s = samples_[k];
        ValuesRecord& record = out[k];
        record.source_id = sources_[s.source];
        record.t = s.t;
        record.stale = s.stale;
        // The entries were taken in key order: each goes at the end.
        auto& values = record.values.entries();
        values.reserve(s.count);
        for (std::uint32_t i = s.first; i < s.first + s.count; ++i)
            values.emplace_back(keys_[entries_[i].key], entries_[i].value);
    }
    return out;
}

}  // namespace movra::registry
