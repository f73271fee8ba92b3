#pragma once
// The strict JSON reader. `parse` reads one whole text; `Parser` steps through a text so that a
// caller can react to what it reads in document order (a tag the moment it is read), and
// materializes sub-values with their spans.
//
// Every error names the byte position where the reader stood: line from 1, column = bytes read
// on that line, counting a byte that was only looked at when the error is about that byte
// ("x" gives "expected value at line 1 column 1"). Objects and arrays nest at most 127 deep.
// Strings must be valid UTF-8; numbers that are non-negative integers fitting 64 bits are UInt,
// negative ones fitting 64 bits Int, all others Float read exactly.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"

namespace movra::json {

// One whole JSON text: a value, then only white space (space, tab, line feed, carriage return).
std::expected<Value, Error> parse(std::string_view text);

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    // Bytes read so far.
    std::size_t offset() const { return pos_; }

    // Skips white space; the next byte, not read yet; none at the end of the text.
    std::optional<char> peek();

    // The next value with its spans (and its members' key ends).
    std::expected<Value, Error> value();
    // Reads past the next value, checking it as value() does but keeping nothing of it.
    std::expected<void, Error> skip();
    // The next value when it is a string; otherwise "invalid type: {found}, expected {expected}".
    std::expected<std::string, Error> string(std::string_view expected);
    // "invalid type: {found}, expected {expected}" about the next value: a scalar is read first
    // (the position stands after it), an object or array is not (the position stands before it).
    // Syntax errors met on the way come instead.
    Error invalid_type(std::string_view expected);

    // Stepping into a container is checked: a key, element or end step without an open container
    // of that kind is a fault in the caller and aborts.
    //
    // An object, member by member: begin_object when peek() is '{'; next_key until it gives none
    // (the closing brace is then next); colon(); then the member's value (value(), skip(),
    // string() or stepping in); end_object after the last member.
    std::expected<void, Error> begin_object();
    std::expected<std::optional<std::string>, Error> next_key();
    // Just past the closing quote of the key next_key gave last.
    std::size_t key_end() const { return key_end_; }
    std::expected<void, Error> colon();
    std::expected<void, Error> end_object();

    // An array: begin_array when peek() is '['; next_element gives true when an element follows
    // (read it then), false at the closing bracket; end_array then.
    std::expected<void, Error> begin_array();
    std::expected<bool, Error> next_element();
    std::expected<void, Error> end_array();

    // Only white space may be left.
    std::expected<void, Error> finish();

    // An error without a position gets the one where the reader stands now.
    Error locate(Error e) const;

private:
    enum class Code;
    Error error(Code code) const;       // at the bytes read
    Error peek_error(Code code) const;  // counting the byte looked at
    Error error_at(Code code, std::size_t offset) const;

    void skip_white_space();
    std::expected<void, Error> enter();
    // Before the next element or member: false at the closing bracket or brace; refuses what
    // cannot come next; a member's key is read.
    std::expected<bool, Error> element_ahead(bool& first);
    std::expected<bool, Error> member_ahead(bool& first, std::string& key);
    std::expected<Value, Error> parse_value();
    std::expected<void, Error> parse_string(std::string& out);
    std::expected<void, Error> parse_escape(std::string& out);
    std::expected<std::uint32_t, Error> hex_escape();
    std::expected<Value, Error> parse_number(std::size_t start, bool positive);
    std::expected<void, Error> parse_ident(std::string_view rest);

    std::string_view text_;
    std::size_t pos_ = 0;
    int remaining_depth_ = 128;
    std::size_t key_end_ = 0;
    enum class Container : char { Object, Array };
    struct Open {
        Container kind;
        bool first;  // nothing read from it yet
    };
    // The innermost container stepped into, which must be of this kind.
    bool& open_first(Container kind, const char* step);
    std::vector<Open> open_;  // containers stepped into, innermost last
};

}  // namespace movra::json
