/*
 * Checks that compile_expr turns expression text, with the layout's part names, into an Expr tree
 * or into a message that quotes the whole text. One table of cases is checked in three ways: by
 * the exact message, by the value the tree gives over a fixed seven-byte payload, or by equality
 * with a tree built by hand. Further tests cover text nested deep enough to exhaust the stack,
 * each pair of rows of the binary operator table, and the depth and node count of the largest tree
 * that is still accepted.
 */
#include "registry/expr_parse.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using movra::core::BinaryOp;
using movra::core::ByteReader;
using movra::core::Expr;
using movra::registry::compile_expr;

// What a text compiles to: a message, a value over the payload below, or an exact tree.
struct Fails {
    // The whole refusal must match, including the quoted text in front.
    std::string message;
};
struct Gives {
    // Empty when the tree compiles but a read falls past the end of PAYLOAD, for example u32le[9]
    // on seven bytes.
    std::optional<double> value;
};
struct Tree {
    // Compared with the compiled tree using ==, so grouping and part indexes must match and not
    // just the value.
    Expr expr;
};

struct ParseCase {
    std::string text;
    // The layout's part names, in order: a name compiles to Expr::part of its index, so "cadence"
    // among {speed, cadence} is part(1). When the list is empty, "wheel" and "rate" compile to
    // their own nodes.
    std::vector<std::string> parts;
    std::variant<Fails, Gives, Tree> expect;
};

// Worked reads: u16le[0] is 0x3412 = 13330, u16be[0] is 0x1234 = 4660, i16le[2] is 0xFFFE = -2,
// i16be[2] is 0xFEFF = -257, u24le[4] reads 00 00 01 as 0x010000 = 65536. There are only seven
// bytes, so any read that reaches index 7 or beyond gives no value.
const std::vector<std::uint8_t> PAYLOAD = {0x12, 0x34, 0xFE, 0xFF, 0x00, 0x00, 0x01};

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// u8[0] + u8[1] + ... + u8[n-1], without parentheses: depth n, 2n-1 nodes.
std::string sum_of_reads(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " + u8[" : "u8[") + std::to_string(i) + "]";
    return s;
}

// Four parenthesized sums of eight reads: depth 11, 63 nodes.
const std::string FOUR_GROUPS = [] {
    std::string g = "(" + sum_of_reads(8) + ")";
    return g + " + " + g + " + " + g + " + " + g;
}();

std::vector<ParseCase> cases() {
    const std::vector<std::string> speed_cadence = {"speed", "cadence"};
    // Size cases worked: sum_of_reads(16) compiles but reads up to u8[15], so it gives no value.
    // Fifteen '!' on u8[0] (0x12) give 0 at depth 16, and sixteen exceed the limit. -(FOUR_GROUPS)
    // is 4×15 + 3 + 1 = 64 nodes, while FOUR_GROUPS + 1 is 65 nodes.
    return {
        // Numbers and readers.
        {"7", {}, Gives{7}},
        {"0.25", {}, Gives{0.25}},
        {"12.", {}, Gives{12}},
        {"0xFF", {}, Gives{255}},
        {"0Xff", {}, Gives{255}},
        {"0xFFFFFFFFFFFFFFFF", {}, Gives{18446744073709551615.0}},
        {"0x00000000000000001", {}, Gives{1}},
        {"u16le[0]", {}, Gives{13330}},
        {"u16be[0]", {}, Gives{4660}},
        {"i16le[2]", {}, Gives{-2}},
        {"i16be[2]", {}, Gives{-257}},
        {"u24le[4]", {}, Gives{65536}},
        {"u8[0x1]", {}, Gives{0x34}},
        {"u8[1.0]", {}, Gives{0x34}},
        {"u8[4095]", {}, Tree{Expr::read(ByteReader::U8, 4095)}},
        {"u8 [ 3 ]", {}, Tree{Expr::read(ByteReader::U8, 3)}},
        {"u32le[9]", {}, Gives{std::nullopt}},
        {"\t1\n+\v2\f\r ", {}, Gives{3}},
        {"((u8[0]))", {}, Tree{Expr::read(ByteReader::U8, 0)}},
        {"rate", {}, Tree{Expr::rate()}},
        {"wheel", speed_cadence, Tree{Expr::wheel()}},
        {"cadence", speed_cadence, Tree{Expr::part(1)}},
        {"speed", {"speed", "speed"}, Tree{Expr::part(0)}},
        {"rate", {"rate"}, Tree{Expr::part(0)}},

        // Precedence and associativity, each shown by a value the wrong binding would not give.
        {"1 - 2 - 3", {}, Gives{-4}},
        {"10 - 2 + 3", {}, Gives{11}},
        {"8 / 2 / 2", {}, Gives{2}},
        {"2 + 3 * 4", {}, Gives{14}},
        {"2 * (3 + 4)", {}, Gives{14}},
        {"1 << 1 + 1", {}, Gives{4}},
        {"2 & 1 << 1", {}, Gives{2}},
        {"6 ^ 3 & 1", {}, Gives{7}},
        {"1 | 6 ^ 3", {}, Gives{5}},
        {"4 < 2 | 8", {}, Gives{1}},
        {"u8[0] & 0x10 == 0x10", {}, Gives{1}},
        {"1 < 2 == 1", {}, Gives{1}},
        {"3 > 2 > 1", {}, Gives{0}},
        {"0 == 0 && 0", {}, Gives{0}},
        {"0 && 1 || 1", {}, Gives{1}},
        {"1 || 0 ? 5 : 6", {}, Gives{5}},
        {"1 ? 2 : 0 ? 3 : 4", {}, Gives{2}},
        {"0 ? 1 : 0 ? 2 : 3", {}, Gives{3}},
        {"1 ? 0 ? 7 : 8 : 9", {}, Gives{8}},
        {"!0 + 1", {}, Gives{2}},
        {"--3", {}, Gives{3}},
        {"!!5", {}, Gives{1}},
        {"-u8[0] * 2", {}, Tree{Expr::binary(BinaryOp::Mul, Expr::negate(Expr::read(ByteReader::U8, 0)), Expr::constant(2))}},
        {"!-1", {}, Tree{Expr::logical_not(Expr::negate(Expr::constant(1)))}},
        {"a ? b : c ? d : e", {"a", "b", "c", "d", "e"},
         Tree{Expr::cond(Expr::part(0), Expr::part(1), Expr::cond(Expr::part(2), Expr::part(3), Expr::part(4)))}},

        // Tokenizer messages; the whole text is tokenized before parsing.
        {"0x", {}, Fails{"'0x': bad number '0x'"}},
        {"0x1FFFFFFFFFFFFFFFF", {}, Fails{"'0x1FFFFFFFFFFFFFFFF': bad number '0x1FFFFFFFFFFFFFFFF'"}},
        {"1 + 1.2.3", {}, Fails{"'1 + 1.2.3': bad number '1.2.3'"}},
        {".5", {}, Fails{"'.5': unexpected '.'"}},
        {"_a", {}, Fails{"'_a': unexpected '_'"}},
        {"a = 1", {}, Fails{"'a = 1': unexpected '='"}},
        {"1 < = 2", {}, Fails{"'1 < = 2': unexpected '='"}},
        {"1 + é", {}, Fails{"'1 + é': unexpected 'é'"}},
        {"u8[0] % 2", {}, Fails{"'u8[0] % 2': unexpected '%'"}},
        {") ~", {}, Fails{"') ~': unexpected '~'"}},

        // Parser messages.
        {"", {}, Fails{"'': the expression ends too early"}},
        {"   ", {}, Fails{"'   ': the expression ends too early"}},
        {"1 +", {}, Fails{"'1 +': the expression ends too early"}},
        {")", {}, Fails{"')': unexpected ')'"}},
        {"* 2", {}, Fails{"'* 2': unexpected '*'"}},
        {"+1", {}, Fails{"'+1': unexpected '+'"}},
        {"1 &&& 1", {}, Fails{"'1 &&& 1': unexpected '&'"}},
        {"u8[3", {}, Fails{"'u8[3': expected ']'"}},
        {"(u8[3]", {}, Fails{"'(u8[3]': expected ')'"}},
        {"1 ? 2", {}, Fails{"'1 ? 2': expected ':'"}},
        {"u8[4096]", {}, Fails{"'u8[4096]': u8[…] needs a byte position"}},
        {"u8[-1]", {}, Fails{"'u8[-1]': u8[…] needs a byte position"}},
        {"u8[1.5]", {}, Fails{"'u8[1.5]': u8[…] needs a byte position"}},
        {"u8[]", {}, Fails{"'u8[]': u8[…] needs a byte position"}},
        {"u8[", {}, Fails{"'u8[': u8[…] needs a byte position"}},
        {"foo[3]", {}, Fails{"'foo[3]': unknown reader 'foo' (u8, i8, u16le, u16be, i16le, i16be, u24le, u32le)"}},
        {"foo[x]", {}, Fails{"'foo[x]': foo[…] needs a byte position"}},
        {"i24le[0]", {}, Fails{"'i24le[0]': unknown reader 'i24le' (u8, i8, u16le, u16be, i16le, i16be, u24le, u32le)"}},
        {"u8", {}, Fails{"'u8': 'u8' is not known (a byte read is written like u8[3])"}},
        {"u8", speed_cadence, Fails{"'u8': 'u8' is not a part of the layout (speed, cadence)"}},
        {"Speed", speed_cadence, Fails{"'Speed': 'Speed' is not a part of the layout (speed, cadence)"}},
        {"1 2", {}, Fails{"'1 2': unexpected text after the expression"}},
        {"u8[0] u8[1]", {}, Fails{"'u8[0] u8[1]': unexpected text after the expression"}},
        {"12abc", {}, Fails{"'12abc': unexpected text after the expression"}},
        {"1e3", {}, Fails{"'1e3': unexpected text after the expression"}},
        {"(1))", {}, Fails{"'(1))': unexpected text after the expression"}},

        // Size limits: depth at most 16, at most 64 nodes.
        {sum_of_reads(16), {}, Gives{std::nullopt}},
        {sum_of_reads(17), {}, Fails{"'" + sum_of_reads(17) + "': the expression is too large"}},
        {repeat("!", 15) + "u8[0]", {}, Gives{0}},
        {repeat("!", 16) + "u8[0]", {}, Fails{"'" + repeat("!", 16) + "u8[0]': the expression is too large"}},
        {"-(" + FOUR_GROUPS + ")", {}, Gives{std::nullopt}},
        {FOUR_GROUPS + " + 1", {}, Fails{"'" + FOUR_GROUPS + " + 1': the expression is too large"}},
        // A syntax error outranks the size.
        {repeat("!", 20) + "1 )", {}, Fails{"'" + repeat("!", 20) + "1 )': unexpected text after the expression"}},
        // Parentheses add no node, however many.
        {repeat("(", 90) + "u8[0]" + repeat(")", 90), {}, Gives{0x12}},
    };
}

TEST(CompileExpr, TableOfTexts) {
    for (const ParseCase& c : cases()) {
        // Truncated because the size cases build texts hundreds of characters long.
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text);
        auto got = compile_expr(c.text, c.parts);
        // A refusal is checked only by its message, and the case ends there.
        if (auto* fails = std::get_if<Fails>(&c.expect)) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), fails->message);
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error();
        if (auto* gives = std::get_if<Gives>(&c.expect)) {
            // Evaluated with EMPTY_CONTEXT, so a case that needs rate or wheel history is written
            // as a Tree case instead.
            EXPECT_EQ(got->eval(PAYLOAD, movra::core::EMPTY_CONTEXT), gives->value);
        } else {
            EXPECT_EQ(*got, std::get<Tree>(c.expect).expr);
        }
    }
}

// Texts built to exhaust the stack come back as a message instead.
TEST(CompileExpr, AbsurdNestingIsRefused) {
    // A hundred thousand parentheses deep is refused as nesting, not as size, though the tree
    // would hold only one node.
    std::string parens = repeat("(", 100000) + "1" + repeat(")", 100000);
    auto got = compile_expr(parens, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "'" + parens + "': the expression is nested too deeply");

    // Each "1 ? 1 :" nests the next conditional in the else branch, so this chain is as deep as
    // the parentheses.
    std::string conds = repeat("1 ? 1 : ", 100000) + "1";
    EXPECT_EQ(compile_expr(conds, {}).error(), "'" + conds + "': the expression is nested too deeply");

    // Long flat runs need no nesting: they parse to their end and are refused by size.
    std::string nots = repeat("!", 100000) + "1";
    // Here the depth and node limits (16 and 64) are what refuse the text.
    EXPECT_EQ(compile_expr(nots, {}).error(), "'" + nots + "': the expression is too large");
    std::string sum = "1" + repeat(" + 1", 100000);
    EXPECT_EQ(compile_expr(sum, {}).error(), "'" + sum + "': the expression is too large");

    // Ninety-nine levels of parentheses still compile, because parentheses add no node and no
    // depth to the tree.
    std::string deepest = repeat("(", 99) + "1" + repeat(")", 99);
    EXPECT_TRUE(compile_expr(deepest, {}).has_value());
}

// Every row of the operator table is an operator of the language: each pair of them, written
// between three reads, groups by the rows' levels (the tighter one first, left first on a tie).
TEST(CompileExpr, EveryOperatorOfTheTableParsesAtItsLevel) {
    using movra::core::BINARY_OPS;
    const Expr a = Expr::read(ByteReader::U8, 0);
    const Expr b = Expr::read(ByteReader::U8, 1);
    const Expr c = Expr::read(ByteReader::U8, 2);
    // Checks every ordered pair, both operators equal included, so each row is tested against
    // every other row in both positions.
    for (const auto& first : BINARY_OPS) {
        for (const auto& second : BINARY_OPS) {
            const std::string text = fmt::format("u8[0] {} u8[1] {} u8[2]", first.token, second.token);
            SCOPED_TRACE(text);
            const auto got = compile_expr(text, {});
            ASSERT_TRUE(got.has_value()) << got.error();
            // Greater or equal groups left: for example, with - and + on one level, "u8[0] - u8[1]
            // + u8[2]" becomes (a - b) + c. A lower first precedence makes the second operator
            // bind b and c first.
            const Expr want = first.precedence >= second.precedence
                                  ? Expr::binary(second.op, Expr::binary(first.op, a, b), c)
                                  : Expr::binary(first.op, a, Expr::binary(second.op, b, c));
            EXPECT_EQ(*got, want);
        }
    }
}

TEST(CompileExpr, CompiledTreesAreWithinTheCoreLimits) {
    // Each group of eight reads is 15 nodes with depth 8. Three left-grouped '+' put the first
    // group at depth 11, and the negation makes it 12. That gives 60 + 3 + 1 = 64 nodes, exactly
    // at the node limit.
    auto got = compile_expr("-(" + FOUR_GROUPS + ")", {});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), (movra::core::ExprSize{12, 64}));
}

}  // namespace
