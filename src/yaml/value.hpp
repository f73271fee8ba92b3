#pragma once
// Dynamic YAML values: what a scalar means (null, boolean, integer, float or string), and whole
// trees of them with mappings that keep their order and take keys of any kind. Used where a text
// holds free-form data (a table's field mappings) rather than a fixed record.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yaml/node.hpp"

namespace movra::yaml {

// A pointer that copies what it points at.
template <typename T>
class Box {
public:
    explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

struct Value;
struct Entry;
using Sequence = std::vector<Value>;
using Mapping = std::vector<Entry>;  // in the order written; keys are unique

struct Null {
    friend bool operator==(Null, Null) = default;
};

// A value carrying a tag that is not one of YAML's own (!custom 5).
struct Tagged {
    std::string tag;
    Box<Value> value;
    friend bool operator==(const Tagged&, const Tagged&) = default;
};

struct Value {
    // Integers keep their kind apart from floats: non-negative ones as u64, negative ones as i64.
    std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Sequence, Mapping, Tagged> data;

    bool is_null() const { return std::holds_alternative<Null>(data); }
    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const Mapping* as_mapping() const { return std::get_if<Mapping>(&data); }
    const Sequence* as_sequence() const { return std::get_if<Sequence>(&data); }
    // The value below any tags.
    const Value& untagged() const;
    // In a mapping, the value under the string key `key`; none otherwise.
    const Value* find(std::string_view key) const;

    friend bool operator==(const Value&, const Value&) = default;
};

struct Entry {
    Value key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// What a scalar node means, by YAML's core schema: a quoted or block scalar is a string; a plain
// one is null ("", "~", "null"), a boolean ("true", "False"...), an integer (decimal, 0x hex, 0o
// octal; too large for 64 bits it is a float), a float (".5", "1e3", ".inf", ".nan"), or else a
// string. YAML's own tags (!!str, !!int...) choose the reading; other tags are left out here.
Value resolve_scalar(const Node& node);

// The whole tree as a dynamic value, aliases expanded and other tags kept (Tagged). A key given
// twice in one mapping fails with "duplicate entry with key {}" and the key's place.
std::expected<Value, std::string> to_value(const Node& node);

// A node that reads back as the value (positions unknown), so that records can be read from
// values already read.
Document to_node(const Value& value);

// The found value as the reader's messages name it: string "text", integer `5`, floating point
// `1.5`, boolean `true`, unit value, sequence, map.
std::string describe(const Value& value);

// The value shown inside a message: a string in double quotes, a number or word as written.
std::string display(const Value& value);

// A float as expression text: shortest digits that read back as the same double, always with a
// fraction or an exponent (0.5, 2.0, 1e16, 1.5e-7); ".nan", ".inf", "-.inf".
std::string float_text(double x);

// A scalar value as expression text: a string as written, an integer in decimal digits, a float
// by float_text; none for anything else (null, boolean, collection, tagged value).
std::optional<std::string> yaml_scalar_text(const Value& value);

}  // namespace movra::yaml
