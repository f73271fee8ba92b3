#include "registry/expr_parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/ascii.hpp"
#include "text/number.hpp"

namespace movra::registry {
namespace {

using core::Expr;

// One lexical token. Texts point into the expression being compiled.
struct ExprToken {
    enum class Kind { Number, Ident, Op };
    Kind kind = Kind::Number;
    double number = 0;
    std::string_view text;  // the identifier or operator as written
};

// The tokens that are not binary operators; the binary ones come from the operator table.
constexpr std::array<std::string_view, 7> PUNCTUATION = {"!", "?", ":", "(", ")", "[", "]"};

// The longest operator or punctuation token that `rest` begins with (so that `<=` is one token
// and `&&&` is `&&` then `&`), or an empty view.
std::string_view operator_at(std::string_view rest) {
    std::string_view found;
    auto consider = [&](std::string_view token) {
        if (token.size() > found.size() && rest.starts_with(token)) found = token;
    };
    for (const core::BinaryOpInfo& info : core::BINARY_OPS) consider(info.token);
    for (std::string_view token : PUNCTUATION) consider(token);
    return found;
}

using text::hex_digit_value;
using text::is_ascii_digit;
using text::is_ascii_letter;

// The whole character starting at `i`, so that a message names a multi-byte character whole.
std::string_view character_at(std::string_view text, std::size_t i) {
    auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    return text.substr(i, len);
}

// A run of digits and dots in ordinary decimal notation ("7", "0.25", "12.").
std::optional<double> parse_decimal(std::string_view run) {
    if (std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (end != run.data() + run.size()) {
        // A trailing dot ("12.") is plain decimal notation too.
        if (ec != std::errc{} || end + 1 != run.data() + run.size() || *end != '.') return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: a whole part of any size overflows to infinity, a
        // vanishing fraction underflows to zero, as ordinary float parsing rounds them.
        auto whole = run.substr(0, run.find('.'));
        bool big = std::any_of(whole.begin(), whole.end(), [](char c) { return c != '0'; });
        return big ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

std::expected<std::vector<ExprToken>, std::string> tokenize(std::string_view text) {
    std::vector<ExprToken> tokens;
    // About one token in three characters; reserved once rather than grown step by step.
    tokens.reserve(std::min<std::size_t>(text.size() / 3 + 2, 256));
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if ((c >= 9 && c <= 13) || c == ' ') {
            ++i;
            continue;
        }
        if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            std::size_t j = i + 2;
            std::uint64_t value = 0;
            bool overflow = false;
            for (; j < n; ++j) {
                auto d = hex_digit_value(text[j]);
                if (!d) break;
                if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
                value = (value << 4) | *d;
            }
            if (j == i + 2 || overflow) return std::unexpected(fmt::format("bad number '{}'", text.substr(i, j - i)));
            tokens.push_back({ExprToken::Kind::Number, static_cast<double>(value), text.substr(i, j - i)});
            i = j;
            continue;
        }
        if (is_ascii_digit(c)) {
            std::size_t j = i;
            while (j < n && (is_ascii_digit(text[j]) || text[j] == '.')) ++j;
            auto run = text.substr(i, j - i);
            auto value = parse_decimal(run);
            if (!value) return std::unexpected(fmt::format("bad number '{}'", run));
            tokens.push_back({ExprToken::Kind::Number, *value, run});
            i = j;
            continue;
        }
        if (is_ascii_letter(c)) {
            std::size_t j = i;
            while (j < n && (is_ascii_letter(text[j]) || is_ascii_digit(text[j]) || text[j] == '_')) ++j;
            tokens.push_back({ExprToken::Kind::Ident, 0, text.substr(i, j - i)});
            i = j;
            continue;
        }
        const std::string_view op = operator_at(text.substr(i));
        if (op.empty()) return std::unexpected(fmt::format("unexpected '{}'", character_at(text, i)));
        tokens.push_back({ExprToken::Kind::Op, 0, op});
        i += op.size();
    }
    return tokens;
}

// A subtree with its size. A subtree beyond the limits is kept only as its size: the text is
// still parsed to its end (a syntax error outranks the size), but the tree built from it stays
// shallow, so neither building nor measuring nor freeing it can run deep.
struct Sized {
    Expr expr;
    std::uint64_t depth = 1;
    std::uint64_t nodes = 1;
};

bool within_limits(std::uint64_t depth, std::uint64_t nodes) {
    return depth <= core::MAX_EXPR_DEPTH && nodes <= core::MAX_EXPR_NODES;
}

template <typename Build>
Sized combine(std::initializer_list<const Sized*> operands, Build&& build) {
    std::uint64_t depth = 0;
    std::uint64_t nodes = 1;
    bool fits = true;
    for (const Sized* o : operands) {
        depth = std::max(depth, o->depth);
        nodes = text::sat_add(nodes, o->nodes);
        fits = fits && within_limits(o->depth, o->nodes);
    }
    depth = text::sat_add(depth, 1);
    if (!fits || !within_limits(depth, nodes)) return {Expr::constant(0), depth, nodes};
    return {build(), depth, nodes};
}

// The state of one parse.
class ExprParser {
public:
    ExprParser(std::span<const ExprToken> tokens, std::span<const std::string> part_names)
        : tokens_(tokens), part_names_(part_names) {}

    std::expected<Sized, std::string> conditional() {
        if (nesting_ >= MAX_EXPR_NESTING) return std::unexpected(std::string("the expression is nested too deeply"));
        ++nesting_;
        auto result = conditional_inner();
        --nesting_;
        return result;
    }

    bool at_end() const { return pos_ >= tokens_.size(); }

private:
    const ExprToken* peek(std::size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }
    bool next_is_op(std::string_view op, std::size_t ahead = 0) const {
        const ExprToken* t = peek(ahead);
        return t && t->kind == ExprToken::Kind::Op && t->text == op;
    }
    std::expected<void, std::string> expect(std::string_view op) {
        if (!next_is_op(op)) return std::unexpected(fmt::format("expected '{}'", op));
        ++pos_;
        return {};
    }

    std::expected<Sized, std::string> conditional_inner() {
        auto condition = binary(0);
        if (!condition || !next_is_op("?")) return condition;
        ++pos_;
        auto first = conditional();
        if (!first) return first;
        if (auto colon = expect(":"); !colon) return std::unexpected(colon.error());
        auto second = conditional();
        if (!second) return second;
        return combine({&*condition, &*first, &*second}, [&] {
            return Expr::cond(std::move(condition->expr), std::move(first->expr), std::move(second->expr));
        });
    }

    // The operators of one precedence level and above (the operator table's levels, loosest
    // first), each level left-associative.
    std::expected<Sized, std::string> binary(std::size_t level) {
        if (level == core::BINARY_LEVELS) return prefix();
        auto left = binary(level + 1);
        if (!left) return left;
        for (;;) {
            const ExprToken* t = peek();
            if (!t || t->kind != ExprToken::Kind::Op) return left;
            const auto found = std::find_if(std::begin(core::BINARY_OPS), std::end(core::BINARY_OPS),
                                            [&](const core::BinaryOpInfo& o) { return o.precedence == level && o.token == t->text; });
            if (found == std::end(core::BINARY_OPS)) return left;
            ++pos_;
            auto right = binary(level + 1);
            if (!right) return right;
            *left = combine({&*left, &*right}, [&] {
                return Expr::binary(found->op, std::move(left->expr), std::move(right->expr));
            });
        }
    }

    // Prefix `!` and `-`, taken in a loop so that a long run of them costs no stack.
    std::expected<Sized, std::string> prefix() {
        std::vector<bool> nots;  // true: `!`, false: `-`, outermost first
        while (next_is_op("!") || next_is_op("-")) {
            nots.push_back(peek()->text == "!");
            ++pos_;
        }
        auto operand = primary();
        if (!operand) return operand;
        for (auto it = nots.rbegin(); it != nots.rend(); ++it) {
            bool is_not = *it;
            *operand = combine({&*operand}, [&] {
                return is_not ? Expr::logical_not(std::move(operand->expr)) : Expr::negate(std::move(operand->expr));
            });
        }
        return operand;
    }

    std::expected<Sized, std::string> primary() {
        const ExprToken* t = peek();
        if (!t) return std::unexpected(std::string("the expression ends too early"));
        switch (t->kind) {
        case ExprToken::Kind::Number:
            ++pos_;
            return Sized{Expr::constant(t->number)};
        case ExprToken::Kind::Ident:
            if (next_is_op("[", 1)) return byte_read();
            ++pos_;
            return name(t->text);
        case ExprToken::Kind::Op:
            break;
        }
        if (t->text != "(") return std::unexpected(fmt::format("unexpected '{}'", t->text));
        ++pos_;
        auto inner = conditional();
        if (!inner) return inner;
        if (auto close = expect(")"); !close) return std::unexpected(close.error());
        return inner;
    }

    // `reader[position]`: the position is checked before the reader's name.
    std::expected<Sized, std::string> byte_read() {
        std::string_view reader_name = peek()->text;
        pos_ += 2;
        const ExprToken* t = peek();
        auto is_position = [](double v) { return v >= 0 && v <= 4095 && std::trunc(v) == v; };
        if (!t || t->kind != ExprToken::Kind::Number || !is_position(t->number))
            return std::unexpected(fmt::format("{}[…] needs a byte position", reader_name));
        ++pos_;
        auto position = text::saturate<std::uint64_t>(t->number);
        if (auto close = expect("]"); !close) return std::unexpected(close.error());
        auto reader = core::from_word<core::ByteReader>(reader_name);
        if (!reader) return std::unexpected(
                fmt::format("unknown reader '{}' ({})", reader_name, fmt::join(core::words<core::ByteReader>(), ", ")));
        return Sized{Expr::read(*reader, position)};
    }

    std::expected<Sized, std::string> name(std::string_view ident) {
        auto part = std::find(part_names_.begin(), part_names_.end(), ident);
        if (part != part_names_.end())
            return Sized{Expr::part(static_cast<std::uint64_t>(part - part_names_.begin()))};
        if (ident == "wheel") return Sized{Expr::wheel()};
        if (ident == "rate") return Sized{Expr::rate()};
        if (part_names_.empty())
            return std::unexpected(fmt::format("'{}' is not known (a byte read is written like u8[3])", ident));
        return std::unexpected(fmt::format("'{}' is not a part of the layout ({})", ident, fmt::join(part_names_, ", ")));
    }

    std::span<const ExprToken> tokens_;
    std::span<const std::string> part_names_;
    std::size_t pos_ = 0;
    std::size_t nesting_ = 0;
};

}  // namespace

std::expected<core::Expr, std::string> compile_expr(std::string_view text, std::span<const std::string> part_names) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(fmt::format("'{}': {}", text, tokens.error()));
    ExprParser parser(*tokens, part_names);
    auto tree = parser.conditional();
    if (!tree) return std::unexpected(fmt::format("'{}': {}", text, tree.error()));
    if (!parser.at_end()) return std::unexpected(fmt::format("'{}': unexpected text after the expression", text));
    if (!within_limits(tree->depth, tree->nodes)) return std::unexpected(fmt::format("'{}': the expression is too large", text));
    return std::move(tree->expr);
}

}  // namespace movra::registry
