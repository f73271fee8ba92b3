#pragma once
// Reading typed records out of JSON values: members in any order, unknown members skipped (or
// refused), a member given twice refused, the first missing required member named; a record may
// also be given as an array of its members in declaration order.
//
// A `Decoder` made with the text the value was read from puts the position where a reader going
// straight through that text would have stopped behind each message (" at line 1 column 9"),
// and refuses surplus array elements as that reader does ("trailing characters"). A `Decoder`
// made without text gives no positions (for values kept aside and read later) and names surplus
// elements with "invalid length".
//
//     struct TextReq { std::string text; std::optional<bool> flag; };
//     static const json::Record<TextReq> rec{"struct TextReq", {
//         json::field("text", &TextReq::text),    // required
//         json::field("flag", &TextReq::flag),    // std::optional: absent or null is none
//     }};
//     auto req = json::decode(body, json::record_reader(rec));

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/parser.hpp"
#include "json/value.hpp"

namespace movra::json {

using Status = std::expected<void, Error>;

class Decoder {
public:
    Decoder() = default;
    explicit Decoder(std::string_view text) : text_(text), positioned_(true) {}

    bool positioned() const { return positioned_; }

    // "invalid type: {found}, expected {expected}", placed after a scalar, before an object or array.
    Error invalid_type(const Value& found, std::string_view expected) const;
    // "invalid value: {found}, expected {expected}", placed after the value.
    Error invalid_value(const Value& found, std::string_view expected) const;
    // About a member's key (duplicate or unknown field), placed after the key.
    Error at_key(const Member& member, std::string message) const;
    // Placed after the value (a missing field: after the closing brace).
    Error after(const Value& value, std::string message) const;
    // A syntax error about the first byte of a value, counting that byte.
    Error syntax_at(const Value& value, std::string message) const;

    // At a byte offset of the text (no position without text).
    Error error_at(std::size_t offset, std::string message, Error::Category category) const;
    // The offset past the white space that starts at `offset`.
    std::size_t skip_white_space(std::size_t offset) const;

private:
    std::string_view text_;
    bool positioned_ = false;
};

// Reads a value into `out`.
template <typename T>
using Read = std::function<Status(const Decoder&, const Value&, T&)>;

// The reader of a type: specialized below for texts, booleans, integers (by range: "u16",
// "i64"...), f64, Value itself, std::optional, std::vector and std::map with text keys.
template <typename T>
struct Decode;

template <typename T>
Read<T> reader() {
    return [](const Decoder& d, const Value& v, T& out) { return Decode<T>::read(d, v, out); };
}

template <>
struct Decode<std::string> {
    static Status read(const Decoder& d, const Value& v, std::string& out);
};
template <>
struct Decode<bool> {
    static Status read(const Decoder& d, const Value& v, bool& out);
};
template <>
struct Decode<double> {
    static Status read(const Decoder& d, const Value& v, double& out);
};
template <>
struct Decode<Value> {
    static Status read(const Decoder& d, const Value& v, Value& out);
};

// "u8" ... "i64".
std::string integer_name(bool is_signed, std::size_t bytes);

template <typename T>
    requires std::integral<T> && (!std::same_as<T, bool>)
struct Decode<T> {
    static Status read(const Decoder& d, const Value& v, T& out) {
        // Named only when refusing: reading is the common case.
        auto name = [] { return integer_name(std::is_signed_v<T>, sizeof(T)); };
        if (v.type() == Value::Type::UInt) {
            if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(d.invalid_value(v, name()));
            out = static_cast<T>(v.as_uint());
            return {};
        }
        if (v.type() == Value::Type::Int) {
            if constexpr (std::is_signed_v<T>) {
                if (v.as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                    out = static_cast<T>(v.as_int());
                    return {};
                }
            }
            return std::unexpected(d.invalid_value(v, name()));
        }
        return std::unexpected(d.invalid_type(v, name()));
    }
};

// null is none; anything else is read as T.
template <typename T>
Read<std::optional<T>> maybe(Read<T> read) {
    return [read = std::move(read)](const Decoder& d, const Value& v, std::optional<T>& out) -> Status {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T item{};
        if (auto r = read(d, v, item); !r) return r;
        out = std::move(item);
        return {};
    };
}

// An array, each element read in order ("a sequence").
template <typename T>
Read<std::vector<T>> list(Read<T> read) {
    return [read = std::move(read)](const Decoder& d, const Value& v, std::vector<T>& out) -> Status {
        if (!v.is_array()) return std::unexpected(d.invalid_type(v, "a sequence"));
        out.clear();
        out.reserve(v.as_array().size());
        for (const Value& element : v.as_array()) {
            T item{};
            if (auto r = read(d, element, item); !r) return r;
            out.push_back(std::move(item));
        }
        return {};
    };
}

// An object read as a map ("a map"); of a key given twice the last one counts.
template <typename T>
Read<std::map<std::string, T>> map_of(Read<T> read) {
    return [read = std::move(read)](const Decoder& d, const Value& v, std::map<std::string, T>& out) -> Status {
        if (!v.is_object()) return std::unexpected(d.invalid_type(v, "a map"));
        out.clear();
        for (const Member& m : v.as_object().members()) {
            T item{};
            if (auto r = read(d, m.value, item); !r) return r;
            out.insert_or_assign(m.key, std::move(item));
        }
        return {};
    };
}

template <typename T>
struct Decode<std::optional<T>> {
    static Status read(const Decoder& d, const Value& v, std::optional<T>& out) { return maybe(reader<T>())(d, v, out); }
};
template <typename T>
struct Decode<std::vector<T>> {
    static Status read(const Decoder& d, const Value& v, std::vector<T>& out) { return list(reader<T>())(d, v, out); }
};
template <typename T>
struct Decode<std::map<std::string, T>> {
    static Status read(const Decoder& d, const Value& v, std::map<std::string, T>& out) {
        return map_of(reader<T>())(d, v, out);
    }
};

// ---- Records ----

// Required: missing gives "missing field `x`". Optional: missing leaves the member as the record
// was made (its default), in the object and in the array form.
enum class Presence { Required, Optional };

template <typename R>
struct Field {
    std::string_view name;
    Presence presence = Presence::Required;
    Read<R> read;
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename R, typename T>
Field<R> field(std::string_view name, T R::*member, std::type_identity_t<Read<T>> read, Presence presence) {
    return Field<R>{name, presence, [member, read = std::move(read)](const Decoder& d, const Value& v, R& out) {
                        return read(d, v, out.*member);
                    }};
}
// A std::optional member is Optional, others Required, unless told.
template <typename R, typename T>
Field<R> field(std::string_view name, T R::*member, std::type_identity_t<Read<T>> read) {
    return field(name, member, std::move(read), is_optional<T> ? Presence::Optional : Presence::Required);
}
template <typename R, typename T>
Field<R> field(std::string_view name, T R::*member, Presence presence) {
    return field(name, member, reader<T>(), presence);
}
template <typename R, typename T>
Field<R> field(std::string_view name, T R::*member) {
    return field(name, member, reader<T>());
}

template <typename R>
struct Record {
    // How messages name the record: "struct FieldReq".
    std::string expecting;
    // In declaration order: the order of the array form, and of "missing field".
    std::vector<Field<R>> fields;
    // Refuse members the record does not know ("unknown field `x`, expected ...").
    bool deny_unknown = false;
};

namespace detail {

struct Shape {
    std::string_view expecting;
    std::vector<std::string_view> names;
    std::vector<bool> required;
    bool deny_unknown = false;
};

// Goes through an object's members (or an array's elements) and calls read(field index, value).
Status read_fields(const Decoder& d, const Value& v, const Shape& shape,
                   const std::function<Status(std::size_t, const Value&)>& read);

}  // namespace detail

template <typename R>
Status read_record(const Decoder& d, const Value& v, const Record<R>& record, R& out) {
    detail::Shape shape{record.expecting, {}, {}, record.deny_unknown};
    for (const Field<R>& f : record.fields) {
        shape.names.push_back(f.name);
        shape.required.push_back(f.presence == Presence::Required);
    }
    return detail::read_fields(d, v, shape, [&](std::size_t i, const Value& member) {
        return record.fields[i].read(d, member, out);
    });
}

template <typename R>
Read<R> record_reader(Record<R> record) {
    auto shared = std::make_shared<const Record<R>>(std::move(record));
    return [shared](const Decoder& d, const Value& v, R& out) { return read_record(d, v, *shared, out); };
}

// ---- Enumerations of words ----

// The index of the word a value names: a string, or an object whose only member is the word with
// null; "unknown variant `w`, expected one of ...".
std::expected<std::size_t, Error> read_variant(const Decoder& d, const Value& v,
                                               std::span<const std::string_view> names);

template <typename E>
Read<E> enumeration(std::vector<std::pair<std::string_view, E>> values) {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : values) names.push_back(name);
    return [values = std::move(values), names = std::move(names)](const Decoder& d, const Value& v, E& out) -> Status {
        auto i = read_variant(d, v, names);
        if (!i) return std::unexpected(i.error());
        out = values[*i].second;
        return {};
    };
}

// ---- Whole texts ----

// Reads one JSON text as a T: the reader's syntax errors, then the decoder's (with positions),
// then "trailing characters".
template <typename T>
std::expected<T, Error> decode(std::string_view text, const Read<T>& read) {
    Parser parser(text);
    auto value = parser.value();
    if (!value) return std::unexpected(value.error());
    T out{};
    if (auto r = read(Decoder(text), *value, out); !r) return std::unexpected(r.error());
    if (auto r = parser.finish(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace movra::json
