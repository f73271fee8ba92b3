#include "capture/line_scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace movra::capture {

namespace {

// What a byte inside a string is to the scanner: one table look-up instead of four tests.
constexpr std::uint8_t PLAIN = 0, NON_ASCII = 1, ENDS_RUN = 2;  // a quote, an escape, a control
constexpr auto STRING_BYTES = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (std::size_t b = 0; b < 256; ++b)
        kinds[b] = b < 0x20 || b == '"' || b == '\\' ? ENDS_RUN : b >= 0x80 ? NON_ASCII : PLAIN;
    return kinds;
}();

constexpr std::array<std::uint64_t, 8> POWERS_OF_TEN = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Every step answers false on anything it does not take exactly as the full reader would; the
// caller then gives up on the line.
class Scanner {
public:
    explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    // Skips white space; takes c when it comes next.
    bool take(char c) {
        skip_white_space();
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    bool at_end() {
        skip_white_space();
        return at_ == end_;
    }

    // A string with short escapes only, valid UTF-8.
    bool string(std::string& out) {
        std::string_view raw;
        bool escaped = false;
        if (!string_raw(raw, escaped)) return false;
        if (escaped) {
            unescape(raw, out);
        } else {
            out.assign(raw);
        }
        return true;
    }

    // A string without escapes, as a view of the line.
    bool word(std::string_view& out) {
        bool escaped = false;
        return string_raw(out, escaped) && !escaped;
    }

    // The name of a member and its colon: a view of the line, or of `decoded` when the name
    // holds escapes.
    bool key(std::string_view& out, std::string& decoded) {
        bool escaped = false;
        if (!string_raw(out, escaped)) return false;
        if (escaped) {
            unescape(out, decoded);
            out = decoded;
        }
        return take(':');
    }

    // A whole number that the reader keeps as an integer: no fraction or exponent, within 64
    // bits, and not "-0" (a float to the reader).
    bool integer(std::uint64_t& magnitude, bool& negative) {
        skip_white_space();
        negative = at_ != end_ && *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || !text::is_ascii_digit(*at_)) return false;
        magnitude = 0;
        if (*at_ == '0') {
            ++at_;
        } else {
            // Walked with a local pointer (as in string_rest); 19 digits cannot overflow, so only
            // the digits after them are checked.
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            const char* p = at_;
            std::uint64_t m = 0;
            // Most numbers (times) have no more than eight digits: those are read in one word.
            if (end_ - p >= 8) p += leading_digits(p, m);
            const char* const safe_end = p + std::min<std::ptrdiff_t>(end_ - p, 19 - (p - at_));
            while (p != safe_end && text::is_ascii_digit(*p)) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
            while (p != end_ && text::is_ascii_digit(*p)) {
                auto digit = static_cast<std::uint64_t>(*p - '0');
                if (m > max / 10 || (m == max / 10 && digit > max % 10)) return false;
                m = m * 10 + digit;
                ++p;
            }
            at_ = p;
            magnitude = m;
        }
        // A fraction or exponent makes it a float; a digit after a leading 0 is an error.
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || text::is_ascii_digit(*at_))) return false;
        if (negative && (magnitude == 0 || magnitude > std::uint64_t{1} << 63)) return false;
        return true;
    }

    bool u64(std::uint64_t& out) {
        bool negative = false;
        return integer(out, negative) && !negative;
    }

    // As u64, for a number in its place (no white space before it): a packet's time, up to 15
    // digits, is read here a word at a time; anything else goes to u64.
    bool time(std::uint64_t& out) {
        if (end_ - at_ < 16 || *at_ < '1' || *at_ > '9') return u64(out);
        std::uint64_t m = 0;
        std::ptrdiff_t count = leading_digits(at_, m);
        if (count == 8) {
            std::uint64_t low = 0;
            const std::ptrdiff_t more = leading_digits(at_ + 8, low);
            if (more == 8) return u64(out);
            m = m * POWERS_OF_TEN[more] + low;
            count += more;
        }
        // Fewer than 16 digits: the byte after them is within the two words, and is no digit.
        const char next = at_[count];
        if (next == '.' || next == 'e' || next == 'E') return u64(out);
        at_ += count;
        out = m;
        return true;
    }

    bool i16(std::int16_t& out) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        if (!integer(magnitude, negative)) return false;
        if (magnitude > (negative ? 32768u : 32767u)) return false;
        out = static_cast<std::int16_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                                 : static_cast<std::int64_t>(magnitude));
        return true;
    }

    // Any number, as the double the reader gives for it.
    bool number(double& out) {
        skip_white_space();
        const char* start = at_;
        std::uint64_t magnitude = 0;
        bool negative = false;
        if (integer(magnitude, negative)) {
            out = negative ? static_cast<double>(static_cast<std::int64_t>(0 - magnitude))
                           : static_cast<double>(magnitude);
            return true;
        }
        // Not kept as an integer: check the grammar again from the start, then convert as the
        // reader does. Numbers that it reads specially (out of range, exponents past 32 bits)
        // are left to it.
        at_ = start;
        if (at_ != end_ && *at_ == '-') ++at_;
        if (at_ == end_ || !text::is_ascii_digit(*at_)) return false;
        if (*at_ == '0') {
            ++at_;
        } else {
            while (at_ != end_ && text::is_ascii_digit(*at_)) ++at_;
        }
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (!digits(SIZE_MAX)) return false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digits(9)) return false;
        }
        if (at_ != end_ && text::is_ascii_digit(*at_)) return false;
        auto r = std::from_chars(start, at_, out);
        return r.ec == std::errc() && r.ptr == at_ && std::isfinite(out);
    }

    bool boolean(bool& out) {
        if (literal("true")) {
            out = true;
            return true;
        }
        if (literal("false")) {
            out = false;
            return true;
        }
        return false;
    }

    // The value of a member the record does not know: kept out of the result, but it must still
    // be one the reader takes.
    bool skip_plain() {
        skip_white_space();
        if (at_ == end_) return false;
        std::string_view ignored;
        bool escaped = false;
        double number_ignored = 0;
        bool bool_ignored = false;
        switch (*at_) {
            case '"': return string_raw(ignored, escaped);
            case 'n': return literal("null");
            case 't':
            case 'f': return boolean(bool_ignored);
            default: return number(number_ignored);
        }
    }

    // Whether a digit comes next (white space not skipped).
    bool at_digit() const { return at_ != end_ && text::is_ascii_digit(*at_); }
    // How far the scanner has come from the start of `text`.
    std::size_t taken(std::string_view text) const { return static_cast<std::size_t>(at_ - text.data()); }

    // `w` exactly where the scanner stands, white space not skipped: a member's name, colon and
    // opening quote are passed in one comparison.
    template <std::size_t N>
    bool exact(const char (&w)[N]) {
        constexpr std::size_t size = N - 1;
        if (static_cast<std::size_t>(end_ - at_) < size || !same_bytes<size>(at_, w)) return false;
        at_ += size;
        return true;
    }

    // A string's text without escapes after its opening quote was taken, as a view of the line.
    [[gnu::always_inline]] bool word_rest(std::string_view& out) {
        // Plain ASCII up to the closing quote needs no more than finding that quote; anything else
        // is looked at again from the start by string_rest.
        const char* p = skip_plain_ascii(at_, end_);
        while (p != end_ && STRING_BYTES[static_cast<unsigned char>(*p)] == PLAIN) ++p;
        if (p != end_ && *p == '"') {
            out = std::string_view(at_, static_cast<std::size_t>(p - at_));
            at_ = p + 1;
            return true;
        }
        bool escaped = false;
        return string_rest(out, escaped) && !escaped;
    }

    // Any string the reader takes, kept out of the result.
    bool skip_string() {
        std::string_view ignored;
        bool escaped = false;
        return string_raw(ignored, escaped);
    }

    // The members after '{' and a first member already read: member(name) reads each value.
    template <typename F>
    bool rest_of_object(F&& member) {
        std::string decoded;
        std::string_view name;
        while (take(','))
            if (!key(name, decoded) || !member(name)) return false;
        return take('}');
    }

    // A whole object; of a name given twice the last one counts, as map members do.
    template <typename F>
    bool object(F&& member) {
        if (!take('{')) return false;
        if (take('}')) return true;
        std::string decoded;
        std::string_view name;
        return key(name, decoded) && member(name) && rest_of_object(member);
    }

private:

    void skip_white_space() {
        while (at_ != end_ && text::is_json_white_space(*at_)) ++at_;
    }

    // A string's text between its quotes, escapes still in. Only the short escapes are taken;
    // UTF-8 is checked on the text as it stands, which is as valid as the text they stand for.
    bool string_raw(std::string_view& raw, bool& escaped) { return take('"') && string_rest(raw, escaped); }

    // The same after the opening quote.
    bool string_rest(std::string_view& raw, bool& escaped) {
        // Walked with a local pointer: the bytes read are chars, which the compiler would
        // otherwise take to alias at_ and store it again at every byte.
        const char* p = at_;
        const char* const end = end_;
        const char* const start = p;
        bool non_ascii = false;
        escaped = false;
        for (;;) {
            p = skip_plain_ascii(p, end);
            while (p != end) {
                const std::uint8_t kind = STRING_BYTES[static_cast<unsigned char>(*p)];
                if (kind == ENDS_RUN) break;
                non_ascii |= kind == NON_ASCII;
                ++p;
            }
            if (p == end || *p == '"') break;
            at_ = p;
            if (*p != '\\') return false;  // a control character
            ++p;
            if (p == end || unescaped(*p) == 0) return false;
            ++p;
            escaped = true;
        }
        at_ = p;
        if (p == end) return false;
        raw = std::string_view(start, static_cast<std::size_t>(p - start));
        ++at_;
        return !non_ascii || text::valid_utf8(raw);
    }

    // Passes over plain ASCII (no quote, escape or control) eight bytes at a time, up to the
    // first byte that is anything else or the last whole word; the byte loop takes the rest.
    static const char* skip_plain_ascii(const char* p, const char* end) {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH = 0x8080808080808080u;
        // The first byte in memory is the lowest of the word only on little-endian machines.
        if constexpr (std::endian::native != std::endian::little) return p;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & HIGH) return p;
            // With every byte below 0x80, a byte's high bit in `special` is set where it is a
            // quote, a backslash or below 0x20: exactly at the first such byte, maybe also after it.
            const std::uint64_t quote = word ^ (ONES * '"');
            const std::uint64_t escape = word ^ (ONES * '\\');
            const std::uint64_t special = ((quote - ONES) | (escape - ONES) | (word - ONES * 0x20)) & HIGH;
            if (special) return p + std::countr_zero(special) / 8;
            p += 8;
        }
        return p;
    }

    // Whether the N bytes at `a` and `b` are the same: a literal's length is known where it is
    // compared, so this is a few word loads inline, not a call.
    template <std::size_t N>
    static bool same_bytes(const char* a, const char* b) {
        if constexpr (N >= 8) {
            std::uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x == y && same_bytes<N - 8>(a + 8, b + 8);
        } else if constexpr (N >= 4) {
            std::uint32_t x, y;
            std::memcpy(&x, a, 4);
            std::memcpy(&y, b, 4);
            return x == y && same_bytes<N - 4>(a + 4, b + 4);
        } else if constexpr (N >= 1) {
            return *a == *b && same_bytes<N - 1>(a + 1, b + 1);
        } else {
            return true;
        }
    }

    // The digits among the eight bytes at `p`, up to the first byte that is none: their count,
    // and in `value` the number they write.
    static std::ptrdiff_t leading_digits(const char* p, std::uint64_t& value) {
        constexpr std::uint64_t ONES = 0x0101010101010101u;
        constexpr std::uint64_t HIGH = 0x8080808080808080u;
        if constexpr (std::endian::native != std::endian::little) return 0;
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Each byte less '0': a digit becomes 0 to 9. A byte below '0' borrows from the bytes after
        // it, never from those before, so every byte up to the first that is no digit is exact.
        const std::uint64_t d = word - ONES * '0';
        // A byte's high bit is set where it is past 9 (adding 0x76 reaches 0x80) or wrapped below 0.
        const std::uint64_t not_digit = ((d + ONES * 0x76) | d) & HIGH;
        const int count = not_digit ? std::countr_zero(not_digit) / 8 : 8;
        if (count == 0) return 0;
        // The digits moved to the top bytes, zeros before them; then pairs, fours and eights of
        // digits are joined, the first byte the highest digit.
        std::uint64_t v = d << (8 * (8 - count));
        v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
        v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
        v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFu;
        value = v;
        return count;
    }

    // The character a short escape stands for; 0 for \u and anything else.
    static char unescaped(char c) {
        switch (c) {
            case '"': return '"';
            case '\\': return '\\';
            case '/': return '/';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            default: return 0;
        }
    }

    // `raw` as checked by string_raw.
    static void unescape(std::string_view raw, std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\') {
                out.push_back(unescaped(raw[++i]));
            } else {
                out.push_back(raw[i]);
            }
        }
    }

    // At least one digit, at most `most`.
    bool digits(std::size_t most) {
        const char* start = at_;
        while (at_ != end_ && text::is_ascii_digit(*at_)) ++at_;
        auto n = static_cast<std::size_t>(at_ - start);
        return n >= 1 && n <= most;
    }

    bool literal(std::string_view w) {
        skip_white_space();
        if (static_cast<std::size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    const char* at_;
    const char* end_;
};

// Members seen so far, by bit: a second one, or a required one missing, leaves the line to the
// full reader.
class Seen {
public:
    bool first(unsigned bit) {
        if (bits_ & bit) return false;
        bits_ |= bit;
        return true;
    }
    bool all(unsigned required) const { return (bits_ & required) == required; }

private:
    unsigned bits_ = 0;
};

bool scan_kind(Scanner& s, PacketKind& out) {
    std::string_view word;
    if (!s.word(word)) return false;
    // Most packets are notifications.
    if (word == "notify") {
        out = PacketKind::Notify;
        return true;
    }
    for (PacketKind kind : {PacketKind::Adv, PacketKind::Notify, PacketKind::Read, PacketKind::Write}) {
        if (word == packet_kind_text(kind)) {
            out = kind;
            return true;
        }
    }
    return false;
}

bool scan_members(Scanner& s, Packet& p) {
    enum : unsigned { T = 1, KIND = 2, NAME = 4, RSSI = 8, MFR = 16, SERVICE_DATA = 32, CHR = 64, DATA = 128 };
    Seen seen;
    bool ok = s.rest_of_object([&](std::string_view k) {
        // Every packet has several of these: told apart by length and a first letter before any
        // whole comparison.
        switch (k.size()) {
            case 1:
                if (k[0] == 't') return seen.first(T) && s.u64(p.t);
                break;
            case 3:
                if (k == "chr") return seen.first(CHR) && s.string(p.chr.emplace());
                if (k == "mfr") return seen.first(MFR) && s.string(p.mfr.emplace());
                break;
            case 4:
                switch (k[0]) {
                    case 'k':
                        if (k == "kind") return seen.first(KIND) && scan_kind(s, p.kind);
                        break;
                    case 'd':
                        if (k == "data") return seen.first(DATA) && s.string(p.data.emplace());
                        break;
                    case 'n':
                        if (k == "name") return seen.first(NAME) && s.string(p.name.emplace());
                        break;
                    case 'r':
                        if (k == "rssi") return seen.first(RSSI) && s.i16(p.rssi.emplace());
                        break;
                    default: break;
                }
                break;
            default: break;
        }
        if (k == "service_data") {
            return seen.first(SERVICE_DATA) && s.object([&](std::string_view uuid) {
                       std::string hex;
                       if (!s.string(hex)) return false;
                       p.service_data.insert_or_assign(std::string(uuid), std::move(hex));
                       return true;
                   });
        }
        return k != "type" && s.skip_plain();
    });
    return ok && seen.all(T | KIND);
}

bool scan_members(Scanner& s, Note& n) {
    enum : unsigned { T = 1, TEXT = 2, VALUES = 4, WITHDRAWS = 8, RESTORES = 16, TYPED = 32 };
    Seen seen;
    bool ok = s.rest_of_object([&](std::string_view k) {
        if (k == "t") return seen.first(T) && s.u64(n.t);
        if (k == "text") return seen.first(TEXT) && s.string(n.text);
        if (k == "typed") return seen.first(TYPED) && s.u64(n.typed.emplace());
        if (k == "withdraws") return seen.first(WITHDRAWS) && s.u64(n.withdraws.emplace());
        if (k == "restores") return seen.first(RESTORES) && s.u64(n.restores.emplace());
        if (k == "values") {
            return seen.first(VALUES) && s.object([&](std::string_view field) {
                       double x = 0;
                       if (!s.number(x)) return false;
                       n.values.insert_or_assign(std::string(field), x);
                       return true;
                   });
        }
        return k != "type" && s.skip_plain();
    });
    return ok && seen.all(T | TEXT);
}

bool scan_members(Scanner& s, Confirm& c) {
    enum : unsigned { T = 1, SOURCE_ID = 2, FIELD = 4, SHOWN = 8, CONSOLE = 16, OK = 32 };
    Seen seen;
    bool ok = s.rest_of_object([&](std::string_view k) {
        if (k == "t") return seen.first(T) && s.u64(c.t);
        if (k == "source_id") return seen.first(SOURCE_ID) && s.string(c.source_id);
        if (k == "field") return seen.first(FIELD) && s.string(c.field);
        if (k == "shown") return seen.first(SHOWN) && s.number(c.shown);
        if (k == "console") return seen.first(CONSOLE) && s.number(c.console.emplace());
        if (k == "ok") return seen.first(OK) && s.boolean(c.ok);
        return k != "type" && s.skip_plain();
    });
    return ok && seen.all(T | SOURCE_ID | FIELD | SHOWN | OK);
}

template <typename T>
std::optional<Line> scan_variant(Scanner& s) {
    std::optional<Line> line(std::in_place, std::in_place_type<T>);
    if (!scan_members(s, std::get<T>(*line)) || !s.at_end()) return std::nullopt;
    return line;
}

// The kind's word after its opening quote, with its closing quote: a word that only begins like
// one of them is not taken.
bool scan_kind_rest(Scanner& s, PacketKind& out) {
    // Most packets are notifications.
    if (s.exact("notify\"")) out = PacketKind::Notify;
    else if (s.exact("adv\"")) out = PacketKind::Adv;
    else if (s.exact("read\"")) out = PacketKind::Read;
    else if (s.exact("write\"")) out = PacketKind::Write;
    else return false;
    return true;
}

// An optional text member in its place; `name` holds its leading comma, its name, colon and the
// opening quote.
template <std::size_t N>
[[gnu::always_inline]] inline bool scan_text_member(Scanner& s, const char (&name)[N],
                                                    std::optional<std::string_view>& out) {
    return !s.exact(name) || s.word_rest(out.emplace());
}

// The members a packet line may leave out, none until read; t and kind are always written. A
// view serves line after line, so none may stay from the line before.
void leave_out_optional_members(PacketView& p) {
    p.name.reset();
    p.rssi.reset();
    p.mfr.reset();
    p.chr.reset();
    p.data.reset();
}

// What scan_packet reads, into `p`; flattened, as it runs for every line of a capture.
[[gnu::flatten]] bool scan_packet_into(std::string_view text, PacketView& p) {
    // Each step below takes only what scan_line takes, to the same value; anything else fails the
    // line here and leaves it to scan_line. Members come in the order a packet is written, each
    // once, so none can repeat; a member of another name fails the line.
    Scanner s(text);
    leave_out_optional_members(p);
    // In two pieces of at most 16 bytes, which are compared inline.
    if (!s.exact(R"({"type":"packet")") || !s.exact(R"(,"t":)") || !s.time(p.t)) return false;
    // Most lines are notifications, whose next member is their characteristic: the kind and that
    // member's name taken in one comparison. The steps below would take them the same way, each
    // member between them absent.
    if (s.exact(R"(,"kind":"notify","chr":")")) {
        p.kind = PacketKind::Notify;
        if (!s.word_rest(p.chr.emplace())) return false;
        if (!scan_text_member(s, R"(,"data":")", p.data)) return false;
        return s.take('}') && s.at_end();
    }
    if (!s.exact(R"(,"kind":")") || !scan_kind_rest(s, p.kind)) return false;
    if (!scan_text_member(s, R"(,"name":")", p.name)) return false;
    if (s.exact(R"(,"rssi":)") && !s.i16(p.rssi.emplace())) return false;
    if (!scan_text_member(s, R"(,"mfr":")", p.mfr)) return false;
    // Checked as scan_line checks it, not kept.
    if (s.exact(R"(,"service_data":)") && !s.object([&](std::string_view) { return s.skip_string(); }))
        return false;
    if (!scan_text_member(s, R"(,"chr":")", p.chr)) return false;
    if (!scan_text_member(s, R"(,"data":")", p.data)) return false;
    return s.take('}') && s.at_end();
}

}  // namespace

std::optional<PacketView> scan_packet(std::string_view text) {
    // Read in place in the result, which is returned without a copy.
    std::optional<PacketView> p(std::in_place);
    if (!scan_packet_into(text, *p)) p.reset();
    return p;
}

bool scan_packet(std::string_view text, PacketView& out) { return scan_packet_into(text, out); }

[[gnu::flatten]] std::size_t scan_notify_line(std::string_view text, PacketView& p) {
    // As the notification's way through scan_packet_into, with no white space anywhere: the text
    // runs on past the line, and white space skipped there could pass over its end.
    Scanner s(text);
    leave_out_optional_members(p);
    if (!s.exact(R"({"type":"packet")") || !s.exact(R"(,"t":)") || !s.at_digit() || !s.time(p.t)) return 0;
    if (!s.exact(R"(,"kind":"notify","chr":")")) return 0;
    p.kind = PacketKind::Notify;
    // A text stops at a control byte, a line end among them.
    if (!s.word_rest(p.chr.emplace())) return 0;
    if (!scan_text_member(s, R"(,"data":")", p.data)) return 0;
    if (s.exact("}\n") || s.exact("}\r\n")) return s.taken(text);
    return 0;
}

std::optional<Line> scan_line(std::string_view text) {
    Scanner s(text);
    std::string decoded;
    std::string_view name;
    std::string_view tag;
    if (!s.take('{') || !s.key(name, decoded) || name != "type" || !s.word(tag)) return std::nullopt;
    if (tag == "packet") return scan_variant<Packet>(s);
    if (tag == "note") return scan_variant<Note>(s);
    if (tag == "confirm") return scan_variant<Confirm>(s);
    return std::nullopt;
}

}  // namespace movra::capture
