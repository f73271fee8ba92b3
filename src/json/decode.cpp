/*
 * Turns JSON values into typed data and places each refusal. Every error goes through error_at,
 * which adds a line and column only for a decoder made with text, so one check gives a positioned
 * or a bare message. Readers stop at the first failure. read_fields drives records given as
 * objects or arrays, and read_variant maps a value to a word's index.
 */
#include "json/decode.hpp"

#include <fmt/format.h>

namespace movra::json {

// The message is built either way; only the position depends on having text.
Error Decoder::error_at(std::size_t offset, std::string message, Error::Category category) const {
    Error e{std::move(message), std::nullopt, category};
    if (positioned_) e.position = position_at(text_, offset);
    return e;
}

std::size_t Decoder::skip_white_space(std::size_t offset) const {
    while (offset < text_.size() &&
           (text_[offset] == ' ' || text_[offset] == '\t' || text_[offset] == '\n' || text_[offset] == '\r'))
        ++offset;
    return offset;
}

// A container is placed at its first byte, a scalar just past its last: for [1] the offset of the
// bracket, for 42 the offset after the 2.
Error Decoder::invalid_type(const Value& found, std::string_view expected) const {
    bool container = found.is_array() || found.is_object();
    return error_at(container ? found.span.begin : found.span.end,
              message::invalid_type(message::describe(found), expected), Error::Category::Data);
}

Error Decoder::invalid_value(const Value& found, std::string_view expected) const {
    return error_at(found.span.end, message::invalid_value(message::describe(found), expected), Error::Category::Data);
}

Error Decoder::at_key(const Member& member, std::string message) const {
    // A reader going through the text has looked past the white space after the key.
    return error_at(skip_white_space(member.key_end), std::move(message), Error::Category::Data);
}

Error Decoder::after(const Value& value, std::string message) const {
    return error_at(value.span.end, std::move(message), Error::Category::Data);
}

// Plus one, so the position counts the value's first byte as read: a value at offset 4 on the
// first line gives column 5.
Error Decoder::syntax_at(const Value& value, std::string message) const {
    return error_at(value.span.begin + 1, std::move(message), Error::Category::Syntax);
}

Status Decode<std::string>::read(const Decoder& d, const Value& v, std::string& out) {
    if (!v.is_string()) return std::unexpected(d.invalid_type(v, "a string"));
    out = v.as_string();
    return {};
}

Status Decode<bool>::read(const Decoder& d, const Value& v, bool& out) {
    if (!v.is_bool()) return std::unexpected(d.invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
}

// Any number is taken, whatever type it is stored as.
Status Decode<double>::read(const Decoder& d, const Value& v, double& out) {
    if (!v.is_number()) return std::unexpected(d.invalid_type(v, "f64"));
    out = v.as_number();
    return {};
}

Status Decode<Value>::read(const Decoder&, const Value& v, Value& out) {
    out = v;
    return {};
}

// For example, signed with 4 bytes gives i32, and unsigned with 1 byte gives u8.
std::string integer_name(bool is_signed, std::size_t bytes) {
    return fmt::format("{}{}", is_signed ? 'i' : 'u', bytes * 8);
}

namespace detail {

namespace {

std::string with_elements(std::string_view expecting, std::size_t n) {
    return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

}  // namespace

Status read_fields(const Decoder& d, const Value& v, const Shape& shape,
                   const std::function<Status(std::size_t, const Value&)>& read) {
    const std::size_t n = shape.names.size();
    if (v.is_object()) {
        std::vector<bool> seen(n, false);
        for (const Member& m : v.as_object().members()) {
            std::size_t i = 0;
            while (i < n && shape.names[i] != m.key) ++i;
            if (i == n) {
                if (shape.deny_unknown)
                    return std::unexpected(d.at_key(m, message::unknown_field(m.key, shape.names)));
                continue;
            }
            // A repeated key is refused at its key, even when its first value read well.
            if (seen[i]) return std::unexpected(d.at_key(m, message::duplicate_field(m.key)));
            seen[i] = true;
            // A field's own error ends the whole read at once, so a later unknown or repeated key
            // goes unreported.
            if (auto r = read(i, m.value); !r) return r;
        }
        // Checked after every member, in declaration order, so the first missing required field is
        // named, placed after the closing brace.
        for (std::size_t i = 0; i < n; ++i)
            if (shape.required[i] && !seen[i]) return std::unexpected(d.after(v, message::missing_field(shape.names[i])));
        return {};
    }
    if (v.is_array()) {
        const Array& elements = v.as_array();
        // Element i fills field i. A missing optional field is left as it is. The first required
        // field past the end refuses the array: three required fields and [1, 2] give invalid
        // length 2, expected struct X with 3 elements.
        for (std::size_t i = 0; i < n; ++i) {
            if (i < elements.size()) {
                if (auto r = read(i, elements[i]); !r) return r;
            } else if (shape.required[i]) {
                return std::unexpected(
                    d.after(v, message::invalid_length(elements.size(), with_elements(shape.expecting, n))));
            }
        }
        // Judged after the fields are read, so an element's own error comes first.
        if (elements.size() > n) {
            if (d.positioned()) return std::unexpected(d.syntax_at(elements[n], "trailing characters"));
            return std::unexpected(d.after(
                v, message::invalid_length(elements.size(),
                                           fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"))));
        }
        return {};
    }
    return std::unexpected(d.invalid_type(v, shape.expecting));
}

}  // namespace detail

std::expected<std::size_t, Error> read_variant(const Decoder& d, const Value& v,
                                               std::span<const std::string_view> names) {
    auto find = [&](const std::string& word) {
        std::size_t i = 0;
        while (i < names.size() && names[i] != word) ++i;
        return i;
    };
    if (v.is_string()) {
        std::size_t i = find(v.as_string());
        if (i == names.size()) return std::unexpected(d.after(v, message::unknown_variant(v.as_string(), names)));
        return i;
    }
    // Read straight through text, only a string or an object can hold a word; kept members name
    // what they found.
    if (!v.is_object()) {
        if (d.positioned()) return std::unexpected(d.syntax_at(v, "expected value"));
        return std::unexpected(d.invalid_type(v, "string or map"));
    }
    const auto& members = v.as_object().members();
    // Without text only a one-member object passes; with text, an empty or longer object goes on
    // to the checks below.
    if (members.size() != 1 && !d.positioned())
        return std::unexpected(d.invalid_value(v, "map with a single key"));
    // Only a positioned decoder gets here with no members.
    if (members.empty()) return std::unexpected(d.error_at(v.span.end, "expected value", Error::Category::Syntax));
    const Member& word = members.front();
    std::size_t i = find(word.key);
    if (i == names.size())
        return std::unexpected(d.error_at(word.key_end, message::unknown_variant(word.key, names), Error::Category::Data));
    // The word carries nothing: null (kept members also take an empty array).
    bool empty_array = word.value.is_array() && word.value.as_array().empty() && !d.positioned();
    // The first member is checked before any others, so a bad first value is reported ahead of a
    // second member.
    if (!word.value.is_null() && !empty_array) return std::unexpected(d.invalid_type(word.value, "unit"));
    if (members.size() > 1) {
        // Just past the first value and its white space, where the separator before the second
        // member begins.
        std::size_t offset = d.skip_white_space(word.value.span.end);
        return std::unexpected(d.error_at(offset, "expected value", Error::Category::Syntax));
    }
    return i;
}

}  // namespace movra::json
