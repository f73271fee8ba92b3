#pragma once
// A JSON value that keeps integers (signed and unsigned 64-bit) and floats apart, and objects
// that either render sorted by key bytes (every value the system builds) or in insertion order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace movra::json {

struct Value;
struct Member;

// Byte offsets into the text a value was read from; both zero for values built in code.
// `begin` is where the value's first byte stands, `end` just past its last byte.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

using Array = std::vector<Value>;

// A value already written by the one writer, kept as its text: written again, the text is copied
// as it is, so a part that changes seldom is written once rather than on every answer that holds
// it. Made only from a value, by the writer itself: the text is always the writer's own output.
class Written {
public:
    explicit Written(const Value& value);  // in write.cpp

    const std::string& text() const { return *text_; }
    friend bool operator==(const Written& a, const Written& b) { return a.text() == b.text(); }

private:
    std::shared_ptr<const std::string> text_;  // shared by the copies: a copy costs no text
};

class Object {
public:
    // Sorted: rendered in ascending byte order of the keys, whatever order they were set in.
    // Insertion: rendered in the order the members were added (capture lines keep their record's
    // member order).
    enum class Order { Sorted, Insertion };

    // Defined below Member: until then a vector of members may only be named, not used.
    Object();
    explicit Object(Order order);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // Replaces the value of the last member with this key (keeping its place), else appends.
    Object& set(std::string key, Value value);
    // Appends without replacing a member of the same key: the reader keeps repeated members
    // visible to the record decoders.
    void push(Member member);

    // The last member with this key, as a reader of objects with repeated keys would take it.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Read-only: members are added only by set and push, which keep the index of keys.
    const std::vector<Member>& members() const { return members_; }
    std::size_t size() const;
    bool empty() const;
    Order order() const { return (order_and_index_ & INSERTION) != 0 ? Order::Insertion : Order::Sorted; }
    void set_order(Order order) {
        order_and_index_ = (order_and_index_ & ~INSERTION) | (order == Order::Insertion ? INSERTION : 0);
    }

    // Members as rendered: in Sorted order one entry per key (the last one set), else as kept.
    std::vector<const Member*> rendered() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    // Past a few members set, where each key's last member stands (an open-addressed table of
    // positions plus one, 0 empty, at most half full), so that an object of many members is built
    // and looked up without a pass over its members per key. None for small objects, and for those
    // only pushed (as the reader makes them).
    struct KeyIndex;
    static constexpr std::uintptr_t INSERTION = 1;

    KeyIndex* key_index() const;
    void drop_index();
    // The position of the last member of `key`, or npos.
    std::size_t position(std::string_view key) const;
    // Indexes the last member (making the index when the object has grown past a few members).
    void index_last();
    void rebuild_index();

    std::vector<Member> members_;
    // Two things in one word, so that an object takes no more room inside a value than a text
    // does: the order (the lowest bit, set for Insertion) and the address of the object's own
    // KeyIndex (the rest; 0 for none).
    std::uintptr_t order_and_index_ = 0;
};

struct Value {
    enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object, Written };

    // Int holds only negative numbers; a non-negative integer is always UInt, so 5 equals 5
    // however it was made.
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                                 std::string, json::Array, json::Object, json::Written>;

    Value() : v(nullptr) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(bool b) : v(b) {}
    Value(int i) : Value(static_cast<std::int64_t>(i)) {}
    Value(long i) : Value(static_cast<long long>(i)) {}
    Value(long long i);  // negative -> Int, else UInt
    Value(unsigned i) : v(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long i) : v(static_cast<std::uint64_t>(i)) {}
    Value(unsigned long long i) : v(static_cast<std::uint64_t>(i)) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(json::Array a) : v(std::move(a)) {}
    Value(json::Object o) : v(std::move(o)) {}
    Value(json::Written w) : v(std::move(w)) {}

    Type type() const { return static_cast<Type>(v.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
    bool is_float() const { return type() == Type::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }
    bool is_written() const { return type() == Type::Written; }

    bool as_bool() const { return std::get<bool>(v); }
    std::int64_t as_int() const { return std::get<std::int64_t>(v); }
    std::uint64_t as_uint() const { return std::get<std::uint64_t>(v); }
    double as_float() const { return std::get<double>(v); }
    // Any number as a double (integers converted to the nearest double).
    double as_number() const;
    const std::string& as_string() const { return std::get<std::string>(v); }
    const json::Array& as_array() const { return std::get<json::Array>(v); }
    json::Array& as_array() { return std::get<json::Array>(v); }
    const json::Object& as_object() const { return std::get<json::Object>(v); }
    json::Object& as_object() { return std::get<json::Object>(v); }
    const json::Written& as_written() const { return std::get<json::Written>(v); }

    // Equality of content; spans are not compared. Floats compare as doubles (NaN != NaN).
    friend bool operator==(const Value& a, const Value& b) { return a.v == b.v; }

    Storage v;
    Span span;
};

struct Member {
    std::string key;
    Value value;
    // Just past the key's closing quote in the text it was read from; zero when built in code.
    std::size_t key_end = 0;

    friend bool operator==(const Member& a, const Member& b) {
        return a.key == b.key && a.value == b.value;
    }
};

inline Object::Object() = default;
inline Object::Object(Order order) { set_order(order); }
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

// Builds a sorted object from key/value pairs: object({{"a", 1}, {"b", "x"}}).
Object object(std::initializer_list<std::pair<std::string_view, Value>> members);

// An array of the texts, in order.
Array texts(const std::vector<std::string>& items);

// The text, or null when there is none.
Value text_or_null(const std::optional<std::string>& text);

}  // namespace movra::json
