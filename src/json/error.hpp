#pragma once
// What the JSON reader and the record decoders report: a message, where the reader stood (when it
// was reading text), and whether the text itself is broken or only not of the expected shape.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movra::json {

struct Value;

// Line counts from 1; column is the number of bytes read on that line.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// The position of a byte offset in a text.
Position position_at(std::string_view text, std::size_t offset);

struct Error {
    // Syntax and Eof: the text is not JSON (Eof when it ended too early). Data: the text is JSON
    // but not what was expected (missing field, wrong type...).
    enum class Category { Syntax, Eof, Data };

    std::string message;
    std::optional<Position> position;
    Category category = Category::Data;

    static Error data(std::string message) { return Error{std::move(message), std::nullopt, Category::Data}; }
    bool is_syntax() const { return category != Category::Data; }

    // The message, followed by " at line {} column {}" when it has a position.
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;
};

// The texts of the data messages, shared by every reader of typed records.
namespace message {

// A found value as these messages name it: null, boolean `true`, integer `5`,
// floating point `5.0`, string "x", sequence, map.
std::string describe(const Value& found);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

}  // namespace message

}  // namespace movra::json
