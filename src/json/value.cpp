#include "json/value.hpp"

#include <algorithm>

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

Object& Object::set(std::string key, Value value) {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(value);
            return *this;
        }
    }
    members_.push_back(Member{std::move(key), std::move(value)});
    return *this;
}

void Object::push(Member member) { members_.push_back(std::move(member)); }

const Value* Object::find(std::string_view key) const {
    for (auto it = members_.rbegin(); it != members_.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object&>(*this).find(key));
}

std::vector<const Member*> Object::rendered() const {
    std::vector<const Member*> out;
    out.reserve(members_.size());
    for (const Member& m : members_) out.push_back(&m);
    if (order_ == Order::Kept) return out;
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
