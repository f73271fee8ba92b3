#include "json/value.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace movra::json {

Value::Value(long long i) {
    if (i < 0)
        v = static_cast<std::int64_t>(i);
    else
        v = static_cast<std::uint64_t>(i);
}

double Value::as_number() const {
    switch (type()) {
        case Type::Int: return static_cast<double>(as_int());
        case Type::UInt: return static_cast<double>(as_uint());
        default: return as_float();
    }
}

namespace {

// Objects below this many members are searched member by member: cheaper than an index.
constexpr std::size_t INDEXED_FROM = 16;
constexpr std::size_t NPOS = SIZE_MAX;

std::size_t key_hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

struct Object::KeyIndex {
    std::vector<std::uint32_t> slots;
};
// The lowest bit of an index's address is free to hold the order.
static_assert(alignof(std::vector<std::uint32_t>) >= 2);

Object::KeyIndex* Object::key_index() const { return reinterpret_cast<KeyIndex*>(order_and_index_ & ~INSERTION); }

void Object::drop_index() {
    delete key_index();
    order_and_index_ &= INSERTION;
}

Object::Object(const Object& other) : members_(other.members_), order_and_index_(other.order_and_index_ & INSERTION) {
    if (const KeyIndex* index = other.key_index()) order_and_index_ |= reinterpret_cast<std::uintptr_t>(new KeyIndex(*index));
}

Object::Object(Object&& other) noexcept
    : members_(std::move(other.members_)), order_and_index_(std::exchange(other.order_and_index_, other.order_and_index_ & INSERTION)) {
    // What is moved from keeps its order, without members or index.
    other.members_.clear();
}

Object& Object::operator=(const Object& other) {
    if (this != &other) *this = Object(other);
    return *this;
}

Object& Object::operator=(Object&& other) noexcept {
    if (this == &other) return *this;
    drop_index();
    members_ = std::move(other.members_);
    other.members_.clear();
    order_and_index_ = std::exchange(other.order_and_index_, other.order_and_index_ & INSERTION);
    return *this;
}

Object::~Object() { drop_index(); }

std::size_t Object::position(std::string_view key) const {
    const KeyIndex* index = key_index();
    if (!index) {
        for (std::size_t i = members_.size(); i-- > 0;)
            if (members_[i].key == key) return i;
        return NPOS;
    }
    const std::vector<std::uint32_t>& slots = index->slots;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = key_hash(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t at = slots[slot];
        if (at == 0) return NPOS;
        if (members_[at - 1].key == key) return at - 1;
    }
}

void Object::rebuild_index() {
    KeyIndex* index = key_index();
    if (!index) {
        index = new KeyIndex;
        order_and_index_ |= reinterpret_cast<std::uintptr_t>(index);
    }
    std::size_t size = 2 * INDEXED_FROM;
    while (size < 2 * members_.size()) size *= 2;
    std::vector<std::uint32_t>& slots = index->slots;
    slots.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        std::size_t slot = key_hash(members_[i].key) & mask;
        // A repeated key takes the slot of the earlier one: the last member of a key is the one found.
        while (slots[slot] != 0 && members_[slots[slot] - 1].key != members_[i].key) slot = (slot + 1) & mask;
        slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

void Object::index_last() {
    const std::size_t count = members_.size();
    // Positions are kept in 32 bits: an object past that (never built or read here) is searched.
    if (count < INDEXED_FROM || count >= UINT32_MAX) {
        drop_index();
        return;
    }
    KeyIndex* index = key_index();
    if (!index || 2 * count > index->slots.size()) {
        rebuild_index();
        return;
    }
    std::vector<std::uint32_t>& slots = index->slots;
    const std::size_t mask = slots.size() - 1;
    const std::string& key = members_.back().key;
    std::size_t slot = key_hash(key) & mask;
    while (slots[slot] != 0 && members_[slots[slot] - 1].key != key) slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(count);
}

Object& Object::set(std::string key, Value value) {
    if (const std::size_t at = position(key); at != NPOS) {
        members_[at].value = std::move(value);
        return *this;
    }
    members_.push_back(Member{std::move(key), std::move(value)});
    index_last();
    return *this;
}

void Object::push(Member member) {
    members_.push_back(std::move(member));
    // What the reader makes is looked up a few times at most: an index would cost it more memory
    // than time. One made by set is kept up to date.
    if (key_index()) index_last();
}

const Value* Object::find(std::string_view key) const {
    const std::size_t at = position(key);
    return at == NPOS ? nullptr : &members_[at].value;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

std::vector<const Member*> Object::rendered() const {
    std::vector<const Member*> out;
    out.reserve(members_.size());
    for (const Member& m : members_) out.push_back(&m);
    if (order() == Order::Insertion) return out;
    // Stable sort, then keep the last of each run of equal keys: the one set last.
    std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    std::vector<const Member*> unique;
    unique.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 1 < out.size() && out[i + 1]->key == out[i]->key) continue;
        unique.push_back(out[i]);
    }
    return unique;
}

// Two objects are equal when they render the same members with equal values.
bool operator==(const Object& a, const Object& b) {
    auto ra = a.rendered();
    auto rb = b.rendered();
    return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end(),
                      [](const Member* x, const Member* y) { return *x == *y; });
}

Object object(std::initializer_list<std::pair<std::string_view, Value>> members) {
    Object o;
    for (const auto& [key, value] : members) o.set(std::string(key), value);
    return o;
}

Array texts(const std::vector<std::string>& items) { return Array(items.begin(), items.end()); }

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(nullptr); }

}  // namespace movra::json
