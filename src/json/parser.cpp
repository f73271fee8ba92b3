/*
 * A strict JSON reader over a borrowed text, advancing one byte offset and reporting each failure
 * as an Error whose position comes from that offset. parse_value reads a whole value recursively,
 * with string, escape, number and literal helpers, and records each value's byte span. The
 * stepping interface (begin_object/next_key/colon/end_object, begin_array/next_element/end_array)
 * shares element_ahead and member_ahead with parse_value and skip, so it refuses the same texts
 * with the same messages. A stack of open containers checks that callers step in the right order.
 * One depth counter, taken on entering a container and given back on leaving it, bounds nesting
 * for both paths.
 */
#include "json/parser.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace movra::json {

// The order of these codes must match the texts array in error_at, which is indexed by the code's
// numeric value; adding or moving one means editing both.
enum class Parser::Code {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacter,
    KeyMustBeAString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

namespace {

using text::is_ascii_digit;

// Stepping through a container that is not open is a fault in the caller, not in the text.
[[noreturn]] void misuse(const char* step) {
    // Called only by open_first, when a caller steps through a container in the wrong order; the
    // program ends instead of producing a JSON error.
    std::fprintf(stderr, "json::Parser::%s called without an open container of that kind\n", step);
    std::abort();
}

}  // namespace

// Returns a reference to the innermost container's first flag, so that element_ahead and
// member_ahead can clear it in place once something has been read.
bool& Parser::open_first(Container kind, const char* step) {
    if (open_.empty() || open_.back().kind != kind) misuse(step);
    return open_.back().first;
}

Error Parser::error_at(Code code, std::size_t offset) const {
    static constexpr std::string_view texts[] = {
        "EOF while parsing a list",
        "EOF while parsing an object",
        "EOF while parsing a string",
        "EOF while parsing a value",
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "expected value",
        "invalid escape",
        "invalid number",
        "number out of range",
        "invalid unicode code point",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "lone leading surrogate in hex escape",
        "trailing comma",
        "trailing characters",
        "unexpected end of hex escape",
        "recursion limit exceeded",
    };
    auto index = static_cast<std::size_t>(code);
    // The four Eof codes mark a text that ended too early; every other code is a Syntax error, so
    // is_syntax() holds for all errors made here.
    bool eof = code == Code::EofList || code == Code::EofObject || code == Code::EofString || code == Code::EofValue;
    return Error{std::string(texts[index]), position_at(text_, offset),
                 eof ? Error::Category::Eof : Error::Category::Syntax};
}

Error Parser::error(Code code) const { return error_at(code, pos_); }

// Counts the byte being looked at as read, capped at the text's end: for the text "x", pos_ is 0
// and the error reports column 1.
Error Parser::peek_error(Code code) const { return error_at(code, std::min(text_.size(), pos_ + 1)); }

Error Parser::locate(Error e) const {
    // A position already set, for example by a nested call, is kept.
    if (!e.position) e.position = position_at(text_, pos_);
    return e;
}

void Parser::skip_white_space() {
    while (pos_ < text_.size() && text::is_json_white_space(text_[pos_])) ++pos_;
}

// Moves pos_ past white space even though nothing else is consumed.
std::optional<char> Parser::peek() {
    skip_white_space();
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

std::expected<void, Error> Parser::enter() {
    // remaining_depth_ starts at 128 and the check fails when it reaches 0, so 127 nested
    // containers are accepted and the 128th is refused. The bracket is consumed only on success,
    // and every successful enter is matched by a ++remaining_depth_ when the container closes.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(Code::RecursionLimitExceeded));
    ++pos_;
    return {};
}

// The first letter has already been consumed by parse_value; on a mismatch the error position
// stands after the wrong byte, because pos_ has already moved past it.
std::expected<void, Error> Parser::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return std::unexpected(error(Code::EofValue));
        if (text_[pos_++] != expected) return std::unexpected(error(Code::ExpectedIdent));
    }
    return {};
}

std::expected<std::uint32_t, Error> Parser::hex_escape() {
    // With fewer than four bytes left, the reader jumps to the end so that the EOF error points at
    // the end of the text.
    if (text_.size() - pos_ < 4) {
        pos_ = text_.size();
        return std::unexpected(error(Code::EofString));
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        auto d = text::hex_digit_value(text_[pos_ + static_cast<std::size_t>(i)]);
        ok = ok && d;
        n = n << 4 | d.value_or(0);
    }
    pos_ += 4;
    if (!ok) return std::unexpected(error(Code::InvalidEscape));
    return n;
}

std::expected<void, Error> Parser::parse_escape(std::string& out) {
    if (pos_ >= text_.size()) return std::unexpected(error(Code::EofString));
    switch (text_[pos_++]) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return std::unexpected(error(Code::InvalidEscape));
    }
    auto n = hex_escape();
    if (!n) return std::unexpected(n.error());
    // A trailing surrogate that appears without a leading one is refused with the same code as an
    // unpaired leading surrogate.
    if (*n >= 0xDC00 && *n <= 0xDFFF) return std::unexpected(error(Code::LoneLeadingSurrogate));
    if (*n < 0xD800 || *n > 0xDBFF) {
        text::append_utf8(out, *n);
        return {};
    }
    // A leading surrogate: a trailing one must follow as the next escape.
    for (char expected : {'\\', 'u'}) {
        if (pos_ >= text_.size()) return std::unexpected(error(Code::EofString));
        if (text_[pos_++] != expected) return std::unexpected(error(Code::UnexpectedEndOfHexEscape));
    }
    auto n2 = hex_escape();
    if (!n2) return std::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(Code::LoneLeadingSurrogate));
    text::append_utf8(out, (((*n - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000);
    return {};
}

// Entered just after the opening quote; on success pos_ stands after the closing quote. Runs of
// plain bytes are copied whole, from start to the next quote, backslash or control byte.
std::expected<void, Error> Parser::parse_string(std::string& out) {
    out.clear();
    std::size_t start = pos_;
    bool non_ascii = false;
    for (;;) {
        while (pos_ < text_.size()) {
            auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            non_ascii |= c >= 0x80;
            ++pos_;
        }
        // The scan stopped at a quote, a backslash or a byte below 0x20; running out of text first
        // is an EOF error.
        if (pos_ >= text_.size()) return std::unexpected(error(Code::EofString));
        char c = text_[pos_];
        out.append(text_, start, pos_ - start);
        ++pos_;
        if (c == '"') break;
        // Any byte below 0x20, including a raw tab or line feed, is refused.
        if (c != '\\') return std::unexpected(error(Code::ControlCharacter));
        if (auto r = parse_escape(out); !r) return r;
        start = pos_;
    }
    // Escapes always give valid UTF-8; raw bytes may not.
    if (non_ascii && !text::valid_utf8(out)) return std::unexpected(error(Code::InvalidUnicodeCodePoint));
    return {};
}

// start is the offset of the number's first byte, including a '-' that the caller has already
// consumed when positive is false. The text from start to pos_ is what from_chars reads, and it
// accepts that leading '-'.
std::expected<Value, Error> Parser::parse_number(std::size_t start, bool positive) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return std::unexpected(error(Code::EofValue));
    char c = text_[pos_++];
    std::uint64_t significand = 0;
    bool is_float = false;  // fraction, exponent, or too many digits for 64 bits
    bool nonzero = false;   // some digit before the exponent is not 0
    if (c == '0') {
        // A leading zero may not be followed by another digit, so "01" is refused while "0", "0.5"
        // and "0e1" are read.
        if (pos_ < n && is_ascii_digit(text_[pos_])) return std::unexpected(peek_error(Code::InvalidNumber));
    } else if (c >= '1' && c <= '9') {
        nonzero = true;
        significand = static_cast<std::uint64_t>(c - '0');
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (pos_ < n && is_ascii_digit(text_[pos_])) {
            auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
            // The test detects when significand * 10 + digit would pass 2^64 - 1 (max / 10 is
            // 1844674407370955161 and max % 10 is 5). From that digit on, the number is kept as a
            // Float read exactly by from_chars, and later digits no longer change significand.
            if (!is_float && (significand > max / 10 || (significand == max / 10 && digit > max % 10)))
                is_float = true;
            if (!is_float) significand = significand * 10 + digit;
            ++pos_;
        }
    } else {
        return std::unexpected(error(Code::InvalidNumber));
    }

    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        bool any = false;
        while (pos_ < n && is_ascii_digit(text_[pos_])) {
            any = true;
            nonzero |= text_[pos_] != '0';
            ++pos_;
        }
        // A '.' needs at least one digit: "1." at the end of the text is an EOF error, while "1.x"
        // is InvalidNumber.
        if (!any) return std::unexpected(peek_error(pos_ < n ? Code::InvalidNumber : Code::EofValue));
        is_float = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        bool negative_exp = false;
        // A sign is optional, and only '-' makes the exponent negative.
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exp = text_[pos_++] == '-';
        if (pos_ >= n) return std::unexpected(error(Code::EofValue));
        char first = text_[pos_++];
        if (!is_ascii_digit(first)) return std::unexpected(error(Code::InvalidNumber));
        std::int32_t exp = first - '0';
        constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
        while (pos_ < n && is_ascii_digit(text_[pos_])) {
            std::int32_t digit = text_[pos_++] - '0';
            // Stops before exp would pass 2^31 - 1. A nonzero mantissa with a positive exponent is
            // out of range; any other case, such as "0e9999999999" or "1e-9999999999", reads as
            // zero with the number's sign.
            if (exp > max / 10 || (exp == max / 10 && digit > max % 10)) {
                // An exponent past 32 bits: a huge number cannot be, a tiny one is zero.
                if (nonzero && !negative_exp) return std::unexpected(error(Code::NumberOutOfRange));
                while (pos_ < n && is_ascii_digit(text_[pos_])) ++pos_;
                return Value(positive ? 0.0 : -0.0);
            }
            exp = exp * 10 + digit;
        }
        is_float = true;
    }

    if (!is_float) {
        if (positive) return Value(significand);
        // "-0" is kept as the float -0.0, not as an integer, so its sign survives.
        if (significand == 0) return Value(-0.0);
        // Magnitudes up to 2^63 fit in Int: for -9223372036854775808, significand is 2^63 and 0 -
        // significand wraps to the same bits, which cast to INT64_MIN. Larger negative integers
        // continue below and become a Float.
        if (significand <= std::uint64_t{1} << 63) return Value(static_cast<std::int64_t>(0 - significand));
    }
    double x = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto r = std::from_chars(first, last, x);
    // Out of range covers both overflow and underflow. The decimal exponent of the first nonzero
    // digit, int_digits - 1 - leading_zeros + exponent, separates them: "1e400" gives 1 - 1 - 0 +
    // 400 = 400, which is out of range; "0.001e-400" gives 1 - 1 - 3 - 400 = -403, which reads as
    // zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: tell them apart by the decimal magnitude.
        std::string_view s(first, static_cast<std::size_t>(last - first));
        if (!positive) s.remove_prefix(1);
        std::size_t e = s.find_first_of("eE");
        std::int64_t exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = s.substr(e + 1);
            // from_chars into an integer accepts '-' but not '+', so a '+' is dropped first; the
            // exponent digits were already checked to be present.
            if (digits.front() == '+') digits.remove_prefix(1);
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        }
        std::string_view mantissa = s.substr(0, e);
        std::size_t point = mantissa.find('.');
        auto int_digits = static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
        std::int64_t leading_zeros = 0;
        for (char d : mantissa) {
            if (d == '.') continue;
            if (d != '0') break;
            ++leading_zeros;
        }
        if (int_digits - 1 - leading_zeros + exponent >= 0) return std::unexpected(error(Code::NumberOutOfRange));
        return Value(positive ? 0.0 : -0.0);
    }
    // A result that from_chars accepts but that is not finite is reported as out of range as well.
    if (!std::isfinite(x)) return std::unexpected(error(Code::NumberOutOfRange));
    return Value(x);
}

std::expected<Value, Error> Parser::parse_value() {
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofValue));
    const std::size_t begin = pos_;
    // Every value records its byte span, from its first byte to just past its last one.
    auto spanned = [&](Value v) -> std::expected<Value, Error> {
        v.span = Span{begin, pos_};
        return v;
    };
    switch (text_[pos_]) {
        case 'n':
            ++pos_;
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            return spanned(Value(nullptr));
        case 't':
            ++pos_;
            if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
            return spanned(Value(true));
        case 'f':
            ++pos_;
            if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
            return spanned(Value(false));
        case '-': {
            ++pos_;
            auto number = parse_number(begin, false);
            // parse_number returns an expected and not a Value, so the span is set through the
            // pointer and only on success.
            if (number) number->span = Span{begin, pos_};
            return number;
        }
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            auto number = parse_number(begin, true);
            if (number) number->span = Span{begin, pos_};
            return number;
        }
        case '"': {
            ++pos_;
            std::string s;
            if (auto r = parse_string(s); !r) return std::unexpected(r.error());
            return spanned(Value(std::move(s)));
        }
        case '[': {
            if (auto r = enter(); !r) return std::unexpected(r.error());
            Array array;
            bool first = true;
            for (;;) {
                auto more = element_ahead(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto element = parse_value();
                if (!element) return element;
                array.push_back(std::move(*element));
            }
            // element_ahead returned false at ']' without consuming it; this consumes the bracket
            // and gives back the depth that enter took.
            ++pos_;
            ++remaining_depth_;
            return spanned(Value(std::move(array)));
        }
        case '{': {
            if (auto r = enter(); !r) return std::unexpected(r.error());
            // The object is built inside its Value and filled through a reference, so the finished
            // object is never moved into a Value afterwards.
            Value result{Object()};
            Object& object = result.as_object();
            bool first = true;
            std::string key;
            for (;;) {
                auto more = member_ahead(first, key);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                Member member;
                member.key = std::move(key);
                // key_end is the offset just past the key's closing quote, taken before colon()
                // skips white space.
                member.key_end = pos_;
                if (auto r = colon(); !r) return std::unexpected(r.error());
                auto v = parse_value();
                if (!v) return v;
                member.value = std::move(*v);
                // push appends without looking for an earlier member of the same key, so repeated
                // keys are kept as separate members in text order.
                object.push(std::move(member));
            }
            ++pos_;
            ++remaining_depth_;
            result.span = Span{begin, pos_};
            return result;
        }
        default:
            return std::unexpected(peek_error(Code::ExpectedValue));
    }
}

std::expected<Value, Error> Parser::value() { return parse_value(); }

// Scalars are still read in full by parse_value, so a malformed scalar fails exactly as it would
// in value(); only containers are walked without being built.
std::expected<void, Error> Parser::skip() {
    skip_white_space();
    const bool object = pos_ < text_.size() && text_[pos_] == '{';
    if (!object && (pos_ >= text_.size() || text_[pos_] != '[')) {
        auto v = parse_value();
        if (!v) return std::unexpected(v.error());
        return {};
    }
    // Containers are stepped through as parse_value reads them, so the errors are the same, but
    // nothing of them is kept.
    if (auto r = enter(); !r) return r;
    bool first = true;
    std::string key;
    for (;;) {
        auto more = object ? member_ahead(first, key) : element_ahead(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // In an object, member_ahead has already read the key, so only the colon and the member's
        // value remain to be read.
        if (object)
            if (auto r = colon(); !r) return r;
        if (auto r = skip(); !r) return r;
    }
    ++pos_;
    ++remaining_depth_;
    return {};
}

// The leading bytes tested here are those that parse_value accepts as the start of a scalar, so
// any other byte gives the syntax error parse_value would give. A scalar is read to describe it,
// for example "integer `5`", and the position then stands after it.
Error Parser::invalid_type(std::string_view expected) {
    skip_white_space();
    if (pos_ >= text_.size()) return peek_error(Code::EofValue);
    char c = text_[pos_];
    if (c == '[') return locate(Error::data(message::invalid_type("sequence", expected)));
    if (c == '{') return locate(Error::data(message::invalid_type("map", expected)));
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_ascii_digit(c)) {
        auto v = parse_value();
        if (!v) return v.error();
        return locate(Error::data(message::invalid_type(message::describe(*v), expected)));
    }
    return peek_error(Code::ExpectedValue);
}

std::expected<std::string, Error> Parser::string(std::string_view expected) {
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofValue));
    // A value that is not a string is consumed when it is a scalar, through invalid_type, and left
    // unread when it is a container.
    if (text_[pos_] != '"') return std::unexpected(invalid_type(expected));
    ++pos_;
    std::string s;
    if (auto r = parse_string(s); !r) return std::unexpected(r.error());
    return s;
}

std::expected<void, Error> Parser::begin_object() {
    skip_white_space();
    // At the end of the text, invalid_type gives an EofValue syntax error instead of a type error.
    if (pos_ >= text_.size() || text_[pos_] != '{') return std::unexpected(invalid_type("a map"));
    if (auto r = enter(); !r) return r;
    open_.push_back({Container::Object, true});
    return {};
}

std::expected<bool, Error> Parser::member_ahead(bool& first, std::string& key) {
    skip_white_space();
    // On the first call in an object, a ',' is not accepted as a separator: it falls through to
    // the first branch and is refused as KeyMustBeAString.
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofObject));
    char c = text_[pos_];
    if (c == '}') return false;
    if (c == ',' && !first) {
        ++pos_;
        skip_white_space();
        if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofValue));
        c = text_[pos_];
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error(Code::ExpectedObjectCommaOrEnd));
    }
    // After a comma only a key may follow: "{\"a\":1,}" gives TrailingComma, and a non-string key
    // gives KeyMustBeAString.
    if (c == '}') return std::unexpected(peek_error(Code::TrailingComma));
    if (c != '"') return std::unexpected(peek_error(Code::KeyMustBeAString));
    ++pos_;
    if (auto r = parse_string(key); !r) return std::unexpected(r.error());
    // Recorded for key_end(); value() takes the same offset from pos_ right after this call.
    key_end_ = pos_;
    return true;
}

std::expected<std::optional<std::string>, Error> Parser::next_key() {
    bool& first = open_first(Container::Object, "next_key");
    std::string key;
    auto more = member_ahead(first, key);
    if (!more) return std::unexpected(more.error());
    // At '}' nothing is consumed; the brace is left for end_object to read.
    if (!*more) return std::nullopt;
    return key;
}

std::expected<void, Error> Parser::colon() {
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofObject));
    if (text_[pos_] != ':') return std::unexpected(peek_error(Code::ExpectedColon));
    ++pos_;
    return {};
}

std::expected<void, Error> Parser::end_object() {
    // Called for its check alone: it aborts unless the innermost open container is an object.
    open_first(Container::Object, "end_object");
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofObject));
    char c = text_[pos_];
    // This check runs when a caller ends the object early, before next_key has given none; a comma
    // there means more members or a trailing comma, and both are refused.
    if (c == ',') return std::unexpected(peek_error(Code::TrailingComma));
    if (c != '}') return std::unexpected(peek_error(Code::TrailingCharacters));
    ++pos_;
    ++remaining_depth_;
    open_.pop_back();
    return {};
}

std::expected<void, Error> Parser::begin_array() {
    skip_white_space();
    if (pos_ >= text_.size() || text_[pos_] != '[') return std::unexpected(invalid_type("a sequence"));
    if (auto r = enter(); !r) return r;
    open_.push_back({Container::Array, true});
    return {};
}

// Only the separator is consumed; the element itself is left for the caller. A ',' before the
// first element counts as the start of an element and is then refused by the value reader as
// ExpectedValue.
std::expected<bool, Error> Parser::element_ahead(bool& first) {
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofList));
    char c = text_[pos_];
    if (c == ']') return false;
    if (c == ',' && !first) {
        ++pos_;
        skip_white_space();
        if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofValue));
        // A comma followed by ']' is refused here, so "[1,]" is reported as TrailingComma and not
        // as ExpectedValue.
        if (text_[pos_] == ']') return std::unexpected(peek_error(Code::TrailingComma));
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error(Code::ExpectedListCommaOrEnd));
    }
    return true;
}

std::expected<bool, Error> Parser::next_element() {
    return element_ahead(open_first(Container::Array, "next_element"));
}

std::expected<void, Error> Parser::end_array() {
    open_first(Container::Array, "end_array");
    skip_white_space();
    if (pos_ >= text_.size()) return std::unexpected(peek_error(Code::EofList));
    char c = text_[pos_];
    // The comma is consumed before checking what follows, so both errors are reported after it:
    // TrailingComma when ']' comes next, TrailingCharacters otherwise.
    if (c == ',') {
        ++pos_;
        skip_white_space();
        bool closing = pos_ < text_.size() && text_[pos_] == ']';
        return std::unexpected(peek_error(closing ? Code::TrailingComma : Code::TrailingCharacters));
    }
    if (c != ']') return std::unexpected(peek_error(Code::TrailingCharacters));
    ++pos_;
    ++remaining_depth_;
    // Leaving a container restores its depth and pops it off the stack, so any further steps apply
    // to the container that encloses it.
    open_.pop_back();
    return {};
}

std::expected<void, Error> Parser::finish() {
    skip_white_space();
    if (pos_ < text_.size()) return std::unexpected(peek_error(Code::TrailingCharacters));
    return {};
}

std::expected<Value, Error> parse(std::string_view text) {
    Parser parser(text);
    auto value = parser.value();
    if (!value) return value;
    // Anything left after the value other than white space fails the whole parse, even when the
    // value itself was read successfully.
    if (auto r = parser.finish(); !r) return std::unexpected(r.error());
    return value;
}

}  // namespace movra::json
