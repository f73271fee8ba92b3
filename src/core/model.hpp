#pragma once
// The compiled model a decoding core is built from: field definitions, tables and expression
// trees. Every record is a plain aggregate that owns what it holds by value; copies are deep and
// nothing refers to anything by address (a mapping names its field by key, an expression names a
// layout part by index).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace movra::core {

// ---------------------------------------------------------------------------------------------
// Enumerations, each with its one word (the text form in field and table files and in JSON).

enum class PartType : std::uint8_t { U8, I8, U16le, I16le, U24le, I24le, U32le, Skip1, Skip2, Skip3, Skip4 };
enum class FieldType : std::uint8_t { Int, Decimal, List };
enum class SampleKind : std::uint8_t { Instantaneous, Event, Cumulative, State };
enum class Tier : std::uint8_t { Experimental, Stable };
// How a table is read: advertisements, or the notifications of one characteristic of a
// connected device.
enum class Reader : std::uint8_t { Broadcast, Notify };
// A table's two groups of frames: written once connected, and written in turn while in use.
enum class WriteGroup : std::uint8_t { Start, Poll };

// Each enumeration's words, one per value in declaration order: the one list that every reader,
// writer, message and test takes the words and their count from, so a new value is a new word here
// and nowhere else.
template <typename Enum>
struct Words;

template <>
struct Words<PartType> {
    static constexpr std::string_view list[] = {"u8",    "i8",    "u16le", "i16le", "u24le", "i24le",
                                                "u32le", "skip1", "skip2", "skip3", "skip4"};
};
template <>
struct Words<FieldType> {
    static constexpr std::string_view list[] = {"int", "decimal", "list"};
};
template <>
struct Words<SampleKind> {
    static constexpr std::string_view list[] = {"instantaneous", "event", "cumulative", "state"};
};
template <>
struct Words<Tier> {
    static constexpr std::string_view list[] = {"experimental", "stable"};
};
template <>
struct Words<Reader> {
    static constexpr std::string_view list[] = {"broadcast", "notify"};
};
template <>
struct Words<WriteGroup> {
    static constexpr std::string_view list[] = {"start", "poll"};
};

template <typename Enum>
concept HasWords = requires { Words<Enum>::list; };

// Every word of the enumeration, in the order of its values.
template <HasWords Enum>
constexpr std::span<const std::string_view> words() {
    return Words<Enum>::list;
}

template <HasWords Enum>
constexpr std::string_view word(Enum e) {
    return Words<Enum>::list[static_cast<std::size_t>(e)];
}

// The value whose word is exactly `w` (byte for byte), or none.
template <HasWords Enum>
constexpr std::optional<Enum> from_word(std::string_view w) {
    const std::span<const std::string_view> all = words<Enum>();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == w) return static_cast<Enum>(i);
    return std::nullopt;
}

// Size in bytes of a part of each type: 1, 1, 2, 2, 3, 3, 4 for u8 to u32le, 1 to 4 for skip1 to skip4.
inline constexpr std::uint8_t PART_SIZES[] = {1, 1, 2, 2, 3, 3, 4, 1, 2, 3, 4};
static_assert(std::size(PART_SIZES) == std::size(Words<PartType>::list), "every part type has its size");
constexpr std::uint64_t size(PartType t) { return PART_SIZES[static_cast<std::size_t>(t)]; }

// The value of a part of type `t` whose first byte is at `offset`; none past the end of the
// payload (the bound is checked without wrap-around) and always none for the skip types.
std::optional<double> read(PartType t, std::span<const std::uint8_t> payload, std::uint64_t offset);

// ---------------------------------------------------------------------------------------------
// Expressions.

enum class BinaryOp : std::uint8_t {
    Add, Sub, Mul, Div, BitAnd, BitOr, BitXor, Shl, Shr, Eq, Ne, Lt, Le, Gt, Ge, And, Or
};

// Each binary operator of the expression language with its token and its precedence level
// (0 binds loosest; every level is left-associative), one row per operator in enum order.
// Adding an operator is one row here and one case in the evaluator.
struct BinaryOpInfo {
    BinaryOp op;
    std::string_view token;
    std::uint8_t precedence;
};
inline constexpr BinaryOpInfo BINARY_OPS[] = {
    {BinaryOp::Add, "+", 7},    {BinaryOp::Sub, "-", 7},   {BinaryOp::Mul, "*", 8},    {BinaryOp::Div, "/", 8},
    {BinaryOp::BitAnd, "&", 5}, {BinaryOp::BitOr, "|", 3}, {BinaryOp::BitXor, "^", 4}, {BinaryOp::Shl, "<<", 6},
    {BinaryOp::Shr, ">>", 6},   {BinaryOp::Eq, "==", 2},   {BinaryOp::Ne, "!=", 2},    {BinaryOp::Lt, "<", 2},
    {BinaryOp::Le, "<=", 2},    {BinaryOp::Gt, ">", 2},    {BinaryOp::Ge, ">=", 2},    {BinaryOp::And, "&&", 1},
    {BinaryOp::Or, "||", 0},
};
inline constexpr std::size_t BINARY_OP_COUNT = std::size(BINARY_OPS);
// Levels 0 to BINARY_LEVELS - 1 are in use.
inline constexpr std::uint8_t BINARY_LEVELS = 9;

namespace detail {
constexpr bool binary_ops_in_enum_order() {
    for (std::size_t i = 0; i < BINARY_OP_COUNT; ++i)
        if (static_cast<std::size_t>(BINARY_OPS[i].op) != i) return false;
    return true;
}
constexpr bool binary_ops_well_formed() {
    for (std::size_t i = 0; i < BINARY_OP_COUNT; ++i) {
        const BinaryOpInfo& a = BINARY_OPS[i];
        if (a.token.empty() || a.token.size() > 2 || a.precedence >= BINARY_LEVELS) return false;
        for (std::size_t j = i + 1; j < BINARY_OP_COUNT; ++j)
            if (BINARY_OPS[j].token == a.token) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::binary_ops_in_enum_order(), "BINARY_OPS rows follow the order of BinaryOp");
static_assert(static_cast<std::size_t>(BinaryOp::Or) + 1 == BINARY_OP_COUNT, "one BINARY_OPS row per BinaryOp");
static_assert(detail::binary_ops_well_formed(), "BINARY_OPS tokens are distinct, one or two characters, levels in range");

// The operator's token in the expression language ("+", "<<", "&&", ...).
constexpr std::string_view token(BinaryOp op) { return BINARY_OPS[static_cast<std::size_t>(op)].token; }

// The byte readers of the expression language, in their order. Not the part types: there are
// big-endian 16-bit readers and no signed 24-bit one.
enum class ByteReader : std::uint8_t { U8, I8, U16le, U16be, I16le, I16be, U24le, U32le };
// The readers' words in the expression language.
template <>
struct Words<ByteReader> {
    static constexpr std::string_view list[] = {"u8", "i8", "u16le", "u16be", "i16le", "i16be", "u24le", "u32le"};
};
// Each reader's width in bytes, by reader: kept once, not made afresh on the stack per read.
inline constexpr std::uint8_t BYTE_READER_WIDTHS[] = {1, 1, 2, 2, 2, 2, 3, 4};
static_assert(std::size(BYTE_READER_WIDTHS) == std::size(Words<ByteReader>::list), "every reader has its width");
constexpr std::uint64_t width(ByteReader r) { return BYTE_READER_WIDTHS[static_cast<std::size_t>(r)]; }

// An owned subtree: a pointer that copies what it points at, so a copied tree shares nothing.
// A moved-from Owned holds nothing and may only be assigned to or destroyed.
template <typename T>
class Owned {
public:
    Owned() : p_(std::make_unique<T>()) {}
    Owned(T value) : p_(std::make_unique<T>(std::move(value))) {}  // implicit: Binary{op, a, b}
    Owned(const Owned& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Owned(Owned&& o) noexcept = default;
    Owned& operator=(const Owned& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Owned& operator=(Owned&& o) noexcept = default;
    ~Owned() = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    friend bool operator==(const Owned& a, const Owned& b) {
        return a.p_ && b.p_ ? *a.p_ == *b.p_ : a.p_ == b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

struct EvalContext;

// Depth (a leaf is 1) and node count of an expression tree.
struct ExprSize {
    std::uint64_t depth = 0;
    std::uint64_t nodes = 0;
    friend bool operator==(const ExprSize&, const ExprSize&) = default;
};

// What an expression reads besides fixed byte positions.
struct ExprReads {
    std::optional<std::uint64_t> max_part;  // highest layout part index named, none when none
    bool rate = false;                      // whether the word `rate` occurs
    friend bool operator==(const ExprReads&, const ExprReads&) = default;
};

inline constexpr std::uint64_t MAX_EXPR_DEPTH = 16;
inline constexpr std::uint64_t MAX_EXPR_NODES = 64;

// One node of a parsed expression; the expression is the tree below it.
struct Expr {
    struct Const {
        double value = 0;
        friend bool operator==(const Const&, const Const&) = default;
    };
    // A byte reader: `u16le[4]` reads from byte 4 upward.
    struct Read {
        ByteReader reader = ByteReader::U8;
        std::uint64_t position = 0;
        friend bool operator==(const Read&, const Read&) = default;
    };
    struct Binary {
        BinaryOp op = BinaryOp::Add;
        Owned<Expr> left;
        Owned<Expr> right;
        friend bool operator==(const Binary&, const Binary&) = default;
    };
    struct Not {
        Owned<Expr> operand;
        friend bool operator==(const Not&, const Not&) = default;
    };
    struct Neg {
        Owned<Expr> operand;
        friend bool operator==(const Neg&, const Neg&) = default;
    };
    // condition ? first : second
    struct Cond {
        Owned<Expr> condition;
        Owned<Expr> first;
        Owned<Expr> second;
        friend bool operator==(const Cond&, const Cond&) = default;
    };
    // A layout part, by its index in the table's layout parts.
    struct Part {
        std::uint64_t index = 0;
        friend bool operator==(const Part&, const Part&) = default;
    };
    struct Rate {
        friend bool operator==(const Rate&, const Rate&) = default;
    };
    struct Wheel {
        friend bool operator==(const Wheel&, const Wheel&) = default;
    };

    using Node = std::variant<Const, Read, Binary, Not, Neg, Cond, Part, Rate, Wheel>;
    Node node;

    // The value over one payload: none where there is no answer (a read past the end, a division
    // by zero, a shift outside 0..32, a missing part, rate or wheel). Pure. It compiles the tree
    // into a Program each time: a caller that evaluates one expression over many payloads keeps
    // the Program instead.
    std::optional<double> eval(std::span<const std::uint8_t> payload, const EvalContext& context) const;
    ExprSize size() const;
    ExprReads reads() const;

    // Builders, so that a tree reads like the text it came from.
    static Expr constant(double value) { return Expr{Const{value}}; }
    static Expr read(ByteReader reader, std::uint64_t position) { return Expr{Read{reader, position}}; }
    static Expr binary(BinaryOp op, Expr left, Expr right) {
        return Expr{Binary{op, std::move(left), std::move(right)}};
    }
    static Expr negate(Expr operand) { return Expr{Neg{std::move(operand)}}; }
    static Expr logical_not(Expr operand) { return Expr{Not{std::move(operand)}}; }
    static Expr cond(Expr condition, Expr first, Expr second) {
        return Expr{Cond{std::move(condition), std::move(first), std::move(second)}};
    }
    static Expr part(std::uint64_t index) { return Expr{Part{index}}; }
    static Expr rate() { return Expr{Rate{}}; }
    static Expr wheel() { return Expr{Wheel{}}; }

    friend bool operator==(const Expr&, const Expr&) = default;
};

// Where one layout part lies in one payload.
struct PartSlot {
    PartType type = PartType::U8;
    bool present = false;
    std::uint64_t position = 0;  // of element 0 for the repeating part; meaningful while present
};

// What an expression sees besides the payload.
struct EvalContext {
    std::optional<double> rate;
    std::optional<double> wheel;  // metres
    // (index of the repeating part, element being decoded)
    std::optional<std::pair<std::uint64_t, std::uint64_t>> repeat;
    std::span<const PartSlot> parts;
};

// No rate, no wheel, no element, no parts.
inline constexpr EvalContext EMPTY_CONTEXT{};

// A condition holds when the value is not equal to 0: NaN holds; none, 0 and -0 do not.
constexpr bool holds(const std::optional<double>& v) { return v.has_value() && *v != 0.0; }

// ---------------------------------------------------------------------------------------------
// Field definitions and tables.

struct FieldDef {
    std::string key;
    std::uint32_t id = 0;
    std::string name;
    std::string unit;
    FieldType type = FieldType::Int;
    std::uint8_t decimals = 0;
    double min = 0;
    double max = 0;
    SampleKind kind = SampleKind::Instantaneous;
    Tier tier = Tier::Experimental;
    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

struct MatchRule {
    std::optional<std::uint16_t> manufacturer_id;
    std::optional<std::string> name_prefix;
    std::optional<std::string> service;
    std::uint64_t min_length = 0;
    std::optional<Expr> when;
    friend bool operator==(const MatchRule&, const MatchRule&) = default;
};

struct Instance {
    std::string label;
    Expr value;
    friend bool operator==(const Instance&, const Instance&) = default;
};

struct Notify {
    std::string service;
    std::string characteristic;
    std::uint64_t min_length = 0;
    friend bool operator==(const Notify&, const Notify&) = default;
};

struct LayoutPart {
    std::string name;
    PartType type = PartType::U8;
    std::optional<Expr> when;
    bool repeat = false;
    friend bool operator==(const LayoutPart&, const LayoutPart&) = default;
};

struct Layout {
    std::uint64_t start = 0;
    std::vector<LayoutPart> parts;
    friend bool operator==(const Layout&, const Layout&) = default;
};

using Frame = std::vector<std::uint8_t>;

struct Write {
    std::string service;
    std::string characteristic;
    std::vector<Frame> frames;
    bool with_response = false;
    std::uint64_t every_ms = 0;
    friend bool operator==(const Write&, const Write&) = default;
};

struct Rate {
    Expr count;
    Expr time;
    double count_wrap = 0;
    double time_wrap = 0;
    double time_unit = 0;
    std::uint64_t stop_ms = 3000;
    friend bool operator==(const Rate&, const Rate&) = default;
};

struct FieldMap {
    std::string key;
    Expr value;
    std::optional<Expr> only_when;
    std::optional<Rate> rate;
    friend bool operator==(const FieldMap&, const FieldMap&) = default;
};

struct Table {
    std::string id;
    std::string name;
    Reader reader = Reader::Broadcast;
    std::uint32_t version = 1;
    std::vector<MatchRule> match;
    std::optional<Expr> only_when;
    std::optional<Instance> instance;
    std::optional<Notify> notify;
    std::uint64_t stale_after_ms = 0;
    std::optional<Layout> layout;
    std::optional<Write> start;
    std::optional<Write> poll;
    std::vector<FieldMap> fields;
    friend bool operator==(const Table&, const Table&) = default;
};

struct Bundle {
    std::vector<FieldDef> fields;  // ascending by id
    std::vector<Table> tables;     // in file-name order
    std::uint32_t version = 1;
    friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The first definition whose key equals `key` byte for byte, or none.
const FieldDef* find_field(std::span<const FieldDef> fields, std::string_view key);

}  // namespace movra::core
