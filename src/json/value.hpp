#pragma once
// A JSON value that keeps integers (signed and unsigned 64-bit) and floats apart, and objects
// that either render sorted by key bytes (every value the system builds) or keep insertion order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

class Object {
public:
    // Sorted: rendered in ascending byte order of the keys, whatever order they were set in.
    // Kept: rendered in insertion order (capture lines keep their record's member order).
    enum class Order { Sorted, Kept };

    // Defined below Member: until then a vector of members may only be named, not used.
    Object();
    explicit Object(Order order);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // Replaces the value of an existing key (keeping its place), else appends.
    Object& set(std::string key, Value value);
    // Appends without looking for an existing key: the reader keeps repeated members visible to
    // the record decoders, and builders whose keys are already unique (a map's entries) append
    // each in constant time, where set would search all earlier members.
    void push(Member member);

    // The last member with this key, as a reader of objects with repeated keys would take it.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>& members() { return members_; }
    std::size_t size() const;
    bool empty() const;
    Order order() const { return order_; }
    void set_order(Order order) { order_ = order; }

    // Members as rendered: in Sorted order one entry per key (the last one set), else as kept.
    std::vector<const Member*> rendered() const;

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
    Order order_ = Order::Sorted;
};

struct Value {
    enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

    // Int holds only negative numbers; a non-negative integer is always UInt, so 5 equals 5
    // however it was made.
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                                 std::string, json::Array, json::Object>;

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

    Type type() const { return static_cast<Type>(v.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
    bool is_float() const { return type() == Type::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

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
inline Object::Object(Order order) : order_(order) {}
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

// Builds a sorted object from key/value pairs: object({{"a", 1}, {"b", "x"}}).
Object object(std::initializer_list<std::pair<std::string_view, Value>> members);

// An array of the texts, in order.
Array texts(const std::vector<std::string>& items);

// The text, or null when there is none.
Value text_or_null(const std::optional<std::string>& text);

}  // namespace movra::json
