#include "registry/value_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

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

std::uint32_t ValueSamples::shape_of(std::uint32_t source, bool stale) {
    const auto same = [&](const Shape& shape) {
        return shape.source == source && shape.stale == stale && shape.count == pending_.size() &&
               std::equal(pending_.begin(), pending_.end(), shape_keys_.begin() + shape.keys);
    };
    // Most events have the shape of the one before; a replay has few shapes.
    if (!samples_.empty() && same(shapes_[samples_.back().shape])) return samples_.back().shape;
    for (std::size_t i = 0; i < shapes_.size(); ++i)
        if (same(shapes_[i])) return static_cast<std::uint32_t>(i);
    shapes_.push_back(Shape{source, stale, static_cast<std::uint32_t>(shape_keys_.size()),
                            static_cast<std::uint32_t>(pending_.size())});
    shape_keys_.insert(shape_keys_.end(), pending_.begin(), pending_.end());
    return static_cast<std::uint32_t>(shapes_.size() - 1);
}

void ValueSamples::push_number(double x) {
    if (wide_.empty()) {
        // Only a number within float's range is converted; anything else is not a float anyway.
        const bool fits = std::abs(x) <= std::numeric_limits<float>::max() &&
                          static_cast<double>(static_cast<float>(x)) == x;
        if (fits) {
            narrow_.push_back(static_cast<float>(x));
            return;
        }
        wide_.reserve(std::max(narrow_.capacity(), narrow_.size() + 1));
        wide_.assign(narrow_.begin(), narrow_.end());
        PagedVector<float>().swap(narrow_);
    }
    wide_.push_back(x);
}

void ValueSamples::add(std::string_view source_id, std::uint64_t t, const core::FieldValues& fields, bool stale) {
    const Shape* before = samples_.empty() ? nullptr : &shapes_[samples_.back().shape];
    const std::uint32_t source = intern(sources_, source_id, before ? before->source : 0);
    Sample sample;
    sample.t = t;
    sample.first = static_cast<std::uint32_t>(number_count());
    pending_.clear();
    // Events of one source mostly carry the same keys as the one before: its keys, place by
    // place, are tried first.
    for (const auto& [key, value] : fields) {
        if (!value.is_number()) continue;
        const std::size_t place = pending_.size();
        const std::uint32_t hint = before && place < before->count ? shape_keys_[before->keys + place] : NONE;
        pending_.push_back(intern(keys_, key, hint));
        push_number(value.as_number());
    }
    sample.shape = shape_of(source, stale);
    samples_.push_back(sample);
}

std::vector<ValuesRecord> ValueSamples::records() const {
    std::vector<ValuesRecord> out(samples_.size());
    for (std::size_t k = 0; k < samples_.size(); ++k) {
        const Sample& s = samples_[k];
        const Shape& shape = shapes_[s.shape];
        ValuesRecord& record = out[k];
        record.source_id = sources_[shape.source];
        record.t = s.t;
        record.stale = shape.stale;
        // The keys were taken in key order: each goes at the end.
        auto& values = record.values.entries();
        values.reserve(shape.count);
        for (std::uint32_t i = 0; i < shape.count; ++i)
            values.emplace_back(keys_[shape_keys_[shape.keys + i]], number(s.first + i));
    }
    return out;
}

}  // namespace movra::registry
