/*
 * Turns a Value into compact JSON text appended to a caller's string. write dispatches on the
 * value's type, recurses into arrays and objects, and hands the leaves to write_string, write_int,
 * write_uint and write_float. Objects follow the member order that rendered() gives. A Written
 * value is pasted in as the text it captured when it was made, and Written gets that text from
 * to_text, so both paths share the one writer.
 */
#include "json/write.hpp"

#include <array>
#include <charconv>
#include <memory>

#include "text/number.hpp"
#include "text/utf8.hpp"

namespace movra::json {

namespace {

// The bytes written as they are without a further look: printable ASCII but the quote and the
// backslash. A control is escaped; a byte past ASCII begins a UTF-8 sequence, or is replaced.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    // Entries below 0x20 and from 0x80 up stay false, so each control and each non-ASCII byte
    // falls through to the checks in write_string.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    // Bytes are not copied one at a time: start marks the first byte not yet appended, and each
    // plain run is appended in one piece when a byte needing other treatment ends it.
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (PLAIN[c]) continue;
        if (c >= 0x80) {
            // JSON is UTF-8: bytes that are not (a file's name, as the system gave it) are written
            // as U+FFFD, as a browser would read them, so that every text written parses.
            if (const std::size_t length = text::utf8_length_at(s, i); length > 0) {
                // A well-formed multi-byte sequence stays in the pending run, and the loop steps
                // past its last byte.
                i += length - 1;
                continue;
            }
            out.append(s, start, i - start);
            out += text::REPLACEMENT_CHARACTER;
            // The ill-formed run that the helper measures is consumed as one unit, so it yields a
            // single replacement character, and start moves past it.
            i += text::ill_formed_length_at(s, i) - 1;
            start = i + 1;
            continue;
        }
        out.append(s, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0x0F]);
        }
    }
    out.append(s, start, s.size() - start);
    out.push_back('"');
}

void write_float(std::string& out, double x) { out += text::float_json(x); }

void write_uint(std::string& out, std::uint64_t x) {
    // 24 bytes exceed the longest 64-bit decimal (20 characters, sign included), so to_chars
    // cannot run out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

void write_int(std::string& out, std::int64_t x) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
}

void write(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: out += value.as_bool() ? "true" : "false"; break;
        case Value::Type::Int: write_int(out, value.as_int()); break;
        case Value::Type::UInt: write_uint(out, value.as_uint()); break;
        case Value::Type::Float: write_float(out, value.as_float()); break;
        case Value::Type::String: write_string(out, value.as_string()); break;
        case Value::Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& v : value.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write(out, v);
            }
            out.push_back(']');
            break;
        }
        case Value::Type::Object: {
            out.push_back('{');
            bool first = true;
            for (const Member* m : value.as_object().rendered()) {
                if (!first) out.push_back(',');
                first = false;
                write_string(out, m->key);
                out.push_back(':');
                write(out, m->value);
            }
            out.push_back('}');
            break;
        }
        case Value::Type::Written: out += value.as_written().text(); break;
    }
}

Written::Written(const Value& value) : text_(std::make_shared<const std::string>(to_text(value))) {}

std::string to_text(const Value& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace movra::json
