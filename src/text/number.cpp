/*
 * Formats doubles as text in three styles. `shortest` asks std::to_chars for the shortest
 * round-trip scientific form and splits it into sign, bare digits and exponent. `positional` lays
 * those digits out without an exponent, and float_json and float_plain choose between that and a
 * scientific layout. float_fixed writes to_chars' fixed form directly.
 */
#include "text/number.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace movra::text {

namespace {

// The shortest digits that read back as x (finite, not zero), and the decimal exponent of the
// first digit: x = d.ddd * 10^exponent.
struct Shortest {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

Shortest shortest(double x) {
    char buf[64];
    // Without a precision, to_chars gives the shortest form that reads back as x. For example,
    // 150.0 comes out as "1.5e+02", which becomes digits "15" and exponent 2.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    Shortest out;
    if (!s.empty() && s.front() == '-') {
        out.negative = true;
        s.remove_prefix(1);
    }
    std::size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    std::string_view exp = s.substr(e + 1);
    // The scientific form always writes a sign after 'e'. It is stripped here because from_chars
    // does not accept a leading '+'.
    bool neg_exp = exp.front() == '-';
    exp.remove_prefix(1);
    int value = 0;
    std::from_chars(exp.data(), exp.data() + exp.size(), value);
    out.exponent = neg_exp ? -value : value;
    return out;
}

// The digits written without exponent; `point_zero` adds ".0" to a whole number.
std::string positional(const Shortest& s, bool point_zero) {
    std::string out;
    if (s.negative) out.push_back('-');
    const int n = static_cast<int>(s.digits.size());
    // Worked cases: 0.25 ("25", -1) gives 0.25; 150 ("15", 2) is padded to 150; 12.5 ("125", 1) is
    // split into 12.5.
    if (s.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
        out += s.digits;
    } else if (s.exponent + 1 >= n) {
        out += s.digits;
        out.append(static_cast<std::size_t>(s.exponent + 1 - n), '0');
        if (point_zero) out += ".0";
    } else {
        out.append(s.digits, 0, static_cast<std::size_t>(s.exponent + 1));
        out.push_back('.');
        out.append(s.digits, static_cast<std::size_t>(s.exponent + 1));
    }
    return out;
}

std::string not_finite(double x) {
    if (std::isnan(x)) return "NaN";
    return x < 0 ? "-inf" : "inf";
}

}  // namespace

std::string float_json(double x) {
    if (!std::isfinite(x)) return "null";
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    Shortest s = shortest(x);
    // Exponents -5 to 15 cover 1e-5 <= |x| < 1e16. Outside that range, 1.5e-6 becomes digits "15"
    // and exponent -6, written "1.5e-6".
    if (s.exponent >= -5 && s.exponent < 16) return positional(s, true);
    std::string out;
    if (s.negative) out.push_back('-');
    out.push_back(s.digits[0]);
    // A single digit takes no point, so 1e16 is written "1e+16".
    if (s.digits.size() > 1) {
        out.push_back('.');
        out.append(s.digits, 1);
    }
    out += s.exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(s.exponent));
    return out;
}

std::string float_plain(double x) {
    if (!std::isfinite(x)) return not_finite(x);
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    return positional(shortest(x), false);
}

std::string float_fixed(double x, int decimals) {
    if (!std::isfinite(x)) return not_finite(x);
    // A negative count of decimals is treated as none.
    if (decimals < 0) decimals = 0;
    // The exact binary value rounded half to even; independent of the C locale.
    std::string out(static_cast<std::size_t>(decimals) + 330, '\0');
    auto r = std::to_chars(out.data(), out.data() + out.size(), x, std::chars_format::fixed, decimals);
    out.resize(static_cast<std::size_t>(r.ptr - out.data()));
    return out;
}

}  // namespace movra::text
