#include "registry/value_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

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
    if (last_shape_ != NONE && same(shapes_[last_shape_])) return last_shape_;
    for (std::size_t i = 0; i < shapes_.size(); ++i)
        if (same(shapes_[i])) return static_cast<std::uint32_t>(i);
    shapes_.push_back(Shape{source, stale, static_cast<std::uint32_t>(shape_keys_.size()),
                            static_cast<std::uint32_t>(pending_.size())});
    shape_keys_.insert(shape_keys_.end(), pending_.begin(), pending_.end());
    return static_cast<std::uint32_t>(shapes_.size() - 1);
}

// Flattened: the lists' pushes are inlined into the one loop every event takes.
[[gnu::flatten]] void ValueSamples::add(const core::SharedText& source_id, std::uint64_t t,
                                        const core::FieldValues& fields, bool stale) {
    // Most events have the source, staleness and keys of the one before; any other is added apart.
    if (!same_as_last(source_id, fields, stale)) return add_new(source_id, t, fields, stale);
    // shapes_of_ counts the samples without a test of how the times are kept.
    if (shapes_of_.size() % BLOCK == 0) firsts_.push_back(numbers_.size());
    for (const auto& [key, value] : fields)
        if (value.is_number()) numbers_.push_back(value);
    note_time(t);
    shapes_of_.push_back(last_shape_);
}

// Flattened as add is, and apart from it, which stays small.
[[gnu::flatten, gnu::noinline]] void ValueSamples::add_new(const core::SharedText& source_id, std::uint64_t t,
                                                           const core::FieldValues& fields, bool stale) {
    // shapes_of_ counts the samples without a test of how the times are kept.
    if (shapes_of_.size() % BLOCK == 0) firsts_.push_back(numbers_.size());
    const Shape* before = last_shape_ == NONE ? nullptr : &shapes_[last_shape_];
    const std::uint32_t source = intern(sources_, source_id, before ? before->source : 0);
    pending_.clear();
    last_keys_.clear();
    // Events of one source mostly carry the same keys as the one before: its keys, place by
    // place, are tried first.
    for (const auto& [key, value] : fields) {
        if (!value.is_number()) continue;
        const std::size_t place = pending_.size();
        const std::uint32_t hint = before && place < before->count ? shape_keys_[before->keys + place] : NONE;
        pending_.push_back(intern(keys_, key, hint));
        last_keys_.push_back(key);
        numbers_.push_back(value);
    }
    last_source_ = source_id;
    last_shape_ = shape_of(source, stale);
    note_time(t);
    shapes_of_.push_back(last_shape_);
}

std::vector<ValuesRecord> ValueSamples::records() const {
    std::vector<ValuesRecord> out(size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < size(); ++k) {
        const Shape& shape = shapes_[shapes_of_[k]];
        ValuesRecord& record = out[k];
        record.source_id = sources_[shape.source];
        record.t = times_[k];
        record.stale = shape.stale;
        // The keys were taken in key order: each goes at the end.
        auto& values = record.values.entries();
        values.reserve(shape.count);
        for (std::uint32_t i = 0; i < shape.count; ++i)
            values.emplace_back(keys_[shape_keys_[shape.keys + i]], numbers_[at + i]);
        at += shape.count;
    }
    return out;
}

}  // namespace movra::registry
