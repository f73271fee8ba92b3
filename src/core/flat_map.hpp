#pragma once
// A map from text keys to values held as one list in ascending byte order of the keys: what an
// event or a source carries of its fields. It reads and compares like a std::map of the same
// entries, but all of it is one block of memory, so a list that is filled again for the next
// event (the same keys, new values) needs no new room and walking it chases no pointers. Keys
// are FieldKeys: a key that decoding names is copied as a pointer to its one kept text.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/field_key.hpp"

namespace movra::core {

template <typename V>
class FlatMap {
public:
    using key_type = FieldKey;
    using mapped_type = V;
    using value_type = std::pair<FieldKey, V>;
    using container_type = std::vector<value_type>;
    using iterator = typename container_type::iterator;
    using const_iterator = typename container_type::const_iterator;
    using size_type = std::size_t;

    FlatMap() = default;
    // As a map made from these entries: in key order, the first of equal keys kept.
    FlatMap(std::initializer_list<value_type> entries) {
        entries_.reserve(entries.size());
        for (const auto& e : entries) emplace(e.first, e.second);
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator cbegin() const { return entries_.cbegin(); }
    const_iterator cend() const { return entries_.cend(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }
    void reserve(size_type n) { entries_.reserve(n); }

    // The first entry whose key is not less than `key`.
    iterator lower_bound(std::string_view key) {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [&](const value_type& e) { return std::string_view(e.first) < key; });
    }
    const_iterator lower_bound(std::string_view key) const {
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [&](const value_type& e) { return std::string_view(e.first) < key; });
    }
    iterator find(std::string_view key) {
        auto it = lower_bound(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    const_iterator find(std::string_view key) const {
        auto it = lower_bound(key);
        return it != entries_.end() && it->first == key ? it : entries_.end();
    }
    bool contains(std::string_view key) const { return find(key) != entries_.end(); }
    size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }

    // Adds the entry where no entry has this key; the entry of that key, and whether it is new.
    std::pair<iterator, bool> emplace(std::string_view key, V value) {
        auto it = lower_bound(key);
        if (it != entries_.end() && it->first == key) return {it, false};
        return {entries_.emplace(it, FieldKey(key), std::move(value)), true};
    }
    std::pair<iterator, bool> insert_or_assign(std::string_view key, V value) {
        auto [it, added] = emplace(key, V());
        it->second = std::move(value);
        return {it, added};
    }
    // Puts a new entry at `at`, which must be its place in key order: the caller has walked there.
    iterator insert_at(const_iterator at, const FieldKey& key, V value) {
        return entries_.emplace(at, key, std::move(value));
    }
    size_type erase(std::string_view key) {
        auto it = find(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }
    iterator erase(const_iterator at) { return entries_.erase(at); }

    // The entries themselves, for a filler that keeps them in key order (see decode_fields).
    container_type& entries() { return entries_; }
    const container_type& entries() const { return entries_; }

    void swap(FlatMap& other) noexcept { entries_.swap(other.entries_); }
    friend bool operator==(const FlatMap&, const FlatMap&) = default;

private:
    container_type entries_;
};

}  // namespace movra::core
