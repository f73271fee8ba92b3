#pragma once
// Short builders for decoding-core tests: expressions written with operators, fields, tables,
// bundles and payloads in a line or two each.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "core/model.hpp"

namespace movra::test {

using core::ByteReader;
using core::Expr;
using core::FieldType;
using core::PartType;
using core::SampleKind;

// The non-finite values the expression suites feed in and expect back.
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Inf = std::numeric_limits<double>::infinity();

// An expression under construction: numbers convert implicitly, operators build nodes.
struct X {
    Expr e;
    X(Expr expr) : e(std::move(expr)) {}
    X(double v) : e(Expr::constant(v)) {}
    X(int v) : e(Expr::constant(v)) {}
    operator Expr() const { return e; }
};

X bin(core::BinaryOp op, X l, X r);
X operator+(X l, X r);
X operator-(X l, X r);
X operator*(X l, X r);
X operator/(X l, X r);
X operator&(X l, X r);
X operator|(X l, X r);
X operator^(X l, X r);
X operator<<(X l, X r);
X operator>>(X l, X r);
X operator==(X l, X r);
X operator!=(X l, X r);
X operator<(X l, X r);
X operator<=(X l, X r);
X operator>(X l, X r);
X operator>=(X l, X r);
X operator&&(X l, X r);
X operator||(X l, X r);
X operator!(X o);
X operator-(X o);
X cond(X c, X a, X b);
X num(double v);
X rd(ByteReader r, std::uint64_t position);
X u8(std::uint64_t p);
X i8(std::uint64_t p);
X u16le(std::uint64_t p);
X u16be(std::uint64_t p);
X i16le(std::uint64_t p);
X i16be(std::uint64_t p);
X u24le(std::uint64_t p);
X u32le(std::uint64_t p);
X part(std::uint64_t index);
X rate();
X wheel();
// A chain of n nested negations of a constant: depth n + 1, n + 1 nodes.
X deep(std::uint64_t n);
// A balanced tree of exactly `nodes` nodes (at least 1): 64 nodes are 7 deep.
X wide(std::uint64_t nodes);

// Bytes from hex text, blanks allowed: bytes("12 34").
std::vector<std::uint8_t> bytes(std::string_view hex);

// A field definition; when 0 is given, the id is made from the key (its length and first byte).
core::FieldDef field(std::string key, FieldType type = FieldType::Int, std::uint8_t decimals = 0, double min = -1e9,
                     double max = 1e9, SampleKind kind = SampleKind::Instantaneous, std::uint32_t id = 0);

core::FieldMap map(std::string key, X value);
core::FieldMap map_when(std::string key, X value, X only_when);

core::MatchRule company(std::uint16_t id, std::uint64_t min_length = 0);
core::MatchRule prefix(std::string name_prefix);
core::MatchRule service(std::string uuid);

// A broadcast table of one rule, stale after 5000 ms.
core::Table broadcast(std::string id, core::MatchRule rule, std::vector<core::FieldMap> fields);
// A notify table reading `characteristic` of `service_uuid`, found by a rule on that service.
core::Table notify(std::string id, std::string service_uuid, std::string characteristic,
                   std::vector<core::FieldMap> fields);

core::LayoutPart lpart(std::string name, PartType type, std::optional<X> when = std::nullopt, bool repeat = false);
core::Layout layout(std::uint64_t start, std::vector<core::LayoutPart> parts);

core::Bundle bundle(std::vector<core::FieldDef> fields, std::vector<core::Table> tables);
// A core that must build (the test fails otherwise).
core::Core make_core(core::Bundle b, core::CoreOptions options = {});

core::AdvertInput advert(std::string device_id, std::vector<std::uint8_t> mfr, std::uint64_t t,
                         std::optional<std::string> name = std::nullopt, std::vector<std::string> services = {},
                         std::optional<std::int16_t> rssi = std::nullopt);

// Each event's JSON text, for whole-list comparisons that show what differs.
std::vector<std::string> texts(const core::Events& events);
std::string text_of(const core::CoreEvent& event);

}  // namespace movra::test
