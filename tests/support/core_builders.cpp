/*
 * Builds decoding-core test inputs. Operator overloads on X turn ordinary C++ expressions such as
 * u8(2) * 256 + u8(3) into core Expr trees, and the other helpers fill FieldDef, Table, Layout,
 * Bundle and AdvertInput with fixed test defaults. Problems a test cannot sensibly build past,
 * such as bad hex or a bundle the core refuses, become non-fatal gtest failures with an empty
 * value in place, so the test runs on and reports its later mismatches as well.
 */
#include "support/core_builders.hpp"

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "text/hex.hpp"

namespace movra::test {

using core::BinaryOp;

// Every binary operator below passes its operands here as lvalues, so bin gets its own copies and
// moving their trees out never touches the caller's X.
X bin(BinaryOp op, X l, X r) { return Expr::binary(op, std::move(l.e), std::move(r.e)); }
X operator+(X l, X r) { return bin(BinaryOp::Add, l, r); }
X operator-(X l, X r) { return bin(BinaryOp::Sub, l, r); }
X operator*(X l, X r) { return bin(BinaryOp::Mul, l, r); }
X operator/(X l, X r) { return bin(BinaryOp::Div, l, r); }
X operator&(X l, X r) { return bin(BinaryOp::BitAnd, l, r); }
X operator|(X l, X r) { return bin(BinaryOp::BitOr, l, r); }
X operator^(X l, X r) { return bin(BinaryOp::BitXor, l, r); }
X operator<<(X l, X r) { return bin(BinaryOp::Shl, l, r); }
X operator>>(X l, X r) { return bin(BinaryOp::Shr, l, r); }
// Comparison and logical operators build nodes like the rest: a == b yields an X, not a bool, and
// the overloaded && and || lose short-circuiting, so both sides are always built.
X operator==(X l, X r) { return bin(BinaryOp::Eq, l, r); }
X operator!=(X l, X r) { return bin(BinaryOp::Ne, l, r); }
X operator<(X l, X r) { return bin(BinaryOp::Lt, l, r); }
X operator<=(X l, X r) { return bin(BinaryOp::Le, l, r); }
X operator>(X l, X r) { return bin(BinaryOp::Gt, l, r); }
X operator>=(X l, X r) { return bin(BinaryOp::Ge, l, r); }
X operator&&(X l, X r) { return bin(BinaryOp::And, l, r); }
X operator||(X l, X r) { return bin(BinaryOp::Or, l, r); }
X operator!(X o) { return Expr::logical_not(std::move(o.e)); }
X operator-(X o) { return Expr::negate(std::move(o.e)); }
X cond(X c, X a, X b) { return Expr::cond(std::move(c.e), std::move(a.e), std::move(b.e)); }
X num(double v) { return Expr::constant(v); }
// Each fixed reader below only picks the ByteReader; the position goes through unchanged.
X rd(ByteReader r, std::uint64_t position) { return Expr::read(r, position); }
X u8(std::uint64_t p) { return rd(ByteReader::U8, p); }
X i8(std::uint64_t p) { return rd(ByteReader::I8, p); }
X u16le(std::uint64_t p) { return rd(ByteReader::U16le, p); }
X u16be(std::uint64_t p) { return rd(ByteReader::U16be, p); }
X i16le(std::uint64_t p) { return rd(ByteReader::I16le, p); }
X i16be(std::uint64_t p) { return rd(ByteReader::I16be, p); }
X u24le(std::uint64_t p) { return rd(ByteReader::U24le, p); }
X u32le(std::uint64_t p) { return rd(ByteReader::U32le, p); }
X part(std::uint64_t index) { return Expr::part(index); }
X rate() { return Expr::rate(); }
X wheel() { return Expr::wheel(); }

// Each pass wraps the whole tree so far in one more negation: deep(2) is -(-1), three nodes.
X deep(std::uint64_t n) {
    X x = num(1);
    for (std::uint64_t i = 0; i < n; ++i) x = -x;
    return x;
}

// The root binary node takes one node and the rest are split as evenly as possible: wide(4) gives
// rest 3, so wide(1) + wide(2), which is 1 + 2 + 1 = 4 nodes. Zero is treated like 1.
X wide(std::uint64_t nodes) {
    if (nodes <= 1) return num(1);
    if (nodes == 2) return -num(1);
    const std::uint64_t rest = nodes - 1;
    return wide(rest / 2) + wide(rest - rest / 2);
}

// Bad hex records a failure naming the text and gives no bytes, so the test goes on.
std::vector<std::uint8_t> bytes(std::string_view hex) {
    auto b = text::hex_decode(hex);
    EXPECT_TRUE(b.has_value()) << hex;
    return b ? *b : std::vector<std::uint8_t>{};
}

core::FieldDef field(std::string key, FieldType type, std::uint8_t decimals, double min, double max, SampleKind kind,
                     std::uint32_t id) {
    core::FieldDef f;
    // A derived id is the key's length times 1000 plus its first byte: "temp" gives 4 * 1000 + 116
    // = 4116.
    f.id = id != 0 ? id : static_cast<std::uint32_t>(key.size() * 1000 + static_cast<unsigned char>(key[0]));
    f.key = std::move(key);
    // Copied from f.key because key itself has just been moved from.
    f.name = f.key;
    f.unit = std::string("u");  // assigning the literal trips a false -Wrestrict in g++ 12
    f.type = type;
    f.decimals = decimals;
    f.min = min;
    f.max = max;
    f.kind = kind;
    return f;
}

// map leaves the only-when condition empty; map_when fills it.
core::FieldMap map(std::string key, X value) { return core::FieldMap{std::move(key), std::move(value.e), {}, {}}; }
core::FieldMap map_when(std::string key, X value, X only_when) {
    return core::FieldMap{std::move(key), std::move(value.e), std::move(only_when.e), {}};
}

core::MatchRule company(std::uint16_t id, std::uint64_t min_length) {
    core::MatchRule r;
    r.manufacturer_id = id;
    r.min_length = min_length;
    return r;
}
core::MatchRule prefix(std::string name_prefix) {
    core::MatchRule r;
    r.name_prefix = std::move(name_prefix);
    return r;
}
core::MatchRule service(std::string uuid) {
    core::MatchRule r;
    r.service = std::move(uuid);
    return r;
}

core::Table broadcast(std::string id, core::MatchRule rule, std::vector<core::FieldMap> fields) {
    core::Table t;
    // The name is made before id is moved into t.id; swapping these two lines would leave the name
    // built from a moved-from string.
    t.name = id + " name";
    t.id = std::move(id);
    t.reader = core::Reader::Broadcast;
    t.match.push_back(std::move(rule));
    t.stale_after_ms = 5000;
    t.fields = std::move(fields);
    return t;
}

core::Table notify(std::string id, std::string service_uuid, std::string characteristic,
                   std::vector<core::FieldMap> fields) {
    core::Table t;
    t.name = id + " name";
    t.id = std::move(id);
    t.reader = core::Reader::Notify;
    // The rule copies service_uuid here, before the next line moves it into the Notify.
    t.match.push_back(service(service_uuid));
    t.notify = core::Notify{std::move(service_uuid), std::move(characteristic), 0};
    t.stale_after_ms = 5000;
    t.fields = std::move(fields);
    return t;
}

core::LayoutPart lpart(std::string name, PartType type, std::optional<X> when, bool repeat) {
    core::LayoutPart p;
    p.name = std::move(name);
    p.type = type;
    // The condition is set only when one is given, leaving the part's default otherwise.
    if (when) p.when = std::move(when->e);
    p.repeat = repeat;
    return p;
}

core::Layout layout(std::uint64_t start, std::vector<core::LayoutPart> parts) { return core::Layout{start, std::move(parts)}; }

core::Bundle bundle(std::vector<core::FieldDef> fields, std::vector<core::Table> tables) {
    return core::Bundle{std::move(fields), std::move(tables), 1};
}

core::Core make_core(core::Bundle b, core::CoreOptions options) {
    auto c = core::Core::create(std::move(b), std::move(options));
    if (!c) {
        ADD_FAILURE() << "core refused the bundle: " << c.error();
        // The fallback is a core of an empty bundle, with no fields or tables, so later
        // expectations fail visibly instead of the test stopping here.
        return *core::Core::create(core::Bundle{});
    }
    return std::move(*c);
}

core::AdvertInput advert(std::string device_id, std::vector<std::uint8_t> mfr, std::uint64_t t,
                         std::optional<std::string> name, std::vector<std::string> services,
                         std::optional<std::int16_t> rssi) {
    // The parameters come in a different order from AdvertInput's members: services before name,
    // and t after both.
    return core::AdvertInput{std::move(device_id), std::move(mfr), std::move(services), std::move(name), t, rssi};
}

// The event's value rendered as JSON text; texts does this for each event in order.
std::string text_of(const core::CoreEvent& event) { return json::to_text(event.to_value()); }

std::vector<std::string> texts(const core::Events& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(text_of(e));
    return out;
}

}  // namespace movra::test
