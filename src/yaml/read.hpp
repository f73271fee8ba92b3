#pragma once
// Typed reading: a YAML tree into plain records, lists, numbers, texts and enumerations, with
// the reader's messages ("missing field `id`", "unknown field `x`, expected one of ...",
// "invalid type: string \"1\", expected u32", ...), each led by the path to the place
// ("match[0].manufacturer_id: ") and followed by its position (" at line 3 column 24").
//
// A record type is described once, by specializing Shape:
//
//     template <> struct movra::yaml::Shape<Tolerance> {
//         static constexpr auto shape() {
//             return record("struct Tolerance", defaulted("abs", &Tolerance::abs),
//                           defaulted("pct", &Tolerance::pct));
//         }
//     };
//
// Keys are matched by their exact text, taken in the order written; an unknown or repeated key
// ends the reading; after the last key the first missing required key (in declaration order)
// is reported. A required key takes its value as read; an optional key (std::optional) is
// absent when written empty or null; a defaulted key keeps the record's initial value when
// absent, and also when written empty or null unless it is a list or mapping. A record or list
// written as nothing at all is an empty one; written as null it is refused ("unit value").

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "yaml/node.hpp"
#include "yaml/value.hpp"

namespace movra::yaml {

// How a scalar is read where a text is wanted: as written (in a document, 42 is also the text
// "42"), or only when it is a YAML string (in a value already read, where 42 is a number).
enum class Texts : std::uint8_t { AsWritten, StringsOnly };

class Reader {
public:
    explicit Reader(Texts texts = Texts::AsWritten, bool paths = true) : texts_(texts), paths_(paths) {
        path_.reserve(8);  // deep enough for the registry's records at one allocation
    }

    Texts texts() const { return texts_; }

    // Keeps the message about `node` (path, message, position) and returns false.
    bool fail(const Node& node, std::string_view message) { return fail_at(node.mark, message); }
    bool fail_at(Mark mark, std::string_view message);
    // "invalid type: {what the node holds}, expected {expected}".
    bool fail_type(const Node& node, std::string_view expected);

    // The path goes one step down for as long as the returned scope lives; the key's text must
    // live as long.
    class Scope {
    public:
        explicit Scope(Reader& r) : r_(r) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { r_.path_.pop_back(); }

    private:
        Reader& r_;
    };
    [[nodiscard]] Scope enter(std::string_view key);
    [[nodiscard]] Scope enter(std::size_t index);

    const std::string& error() const { return error_; }
    // Runs f; when it fails, forgets the message (for readers that try one form after another).
    template <typename F>
    bool attempt(F&& f) {
        bool ok = std::forward<F>(f)();
        if (!ok) error_.clear();
        return ok;
    }

private:
    struct Segment {
        std::string_view key;
        std::optional<std::size_t> index;
    };
    std::vector<Segment> path_;
    std::string error_;
    Texts texts_;
    bool paths_;
};

// ---------------------------------------------------------------------------------------------
// Readers of single values. Each returns false after reporting its failure to the reader.

bool read_text(Reader& r, const Node& n, std::string& out);
bool read_unsigned(Reader& r, const Node& n, std::uint64_t max, std::string_view type, std::uint64_t& out);
bool read_f64(Reader& r, const Node& n, double& out);
bool read_bool(Reader& r, const Node& n, bool& out);
bool read_dynamic(Reader& r, const Node& n, Value& out);
// A YAML mapping as a dynamic value (keys of any kind, in order); nothing at all is empty.
bool read_mapping(Reader& r, const Node& n, Mapping& out);
// A sequence's items; nothing at all is no items; anything else is refused as "a sequence".
bool sequence_items(Reader& r, const Node& n, std::span<const NodePtr>& items);
// A mapping key as a record's field name.
bool key_text(Reader& r, const Node& key, std::string& out);
// The same as a view: of the node's text, or of `storage` when the key had to be made.
bool key_view(Reader& r, const Node& key, std::string& storage, std::string_view& out);
// Null or nothing at all.
bool is_null_like(const Node& n);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; `none` when there are no names.
std::string expected_names(std::span<const std::string_view> names, std::string_view none);

// ---------------------------------------------------------------------------------------------
// Records and enumerations.

template <typename T>
struct Shape;  // specialized for each record and enumeration type

template <typename T>
bool read_into(Reader& r, const Node& n, T& out);

enum class Need : std::uint8_t { Required, Optional, Defaulted };

template <typename R, typename M>
struct Key {
    std::string_view name;
    M R::*member;
    Need need;
};

template <typename R, typename M>
constexpr Key<R, M> required(std::string_view name, M R::*member) {
    return {name, member, Need::Required};
}
template <typename R, typename M>
constexpr Key<R, std::optional<M>> optional(std::string_view name, std::optional<M> R::*member) {
    return {name, member, Need::Optional};
}
template <typename R, typename M>
constexpr Key<R, M> defaulted(std::string_view name, M R::*member) {
    return {name, member, Need::Defaulted};
}

struct KeyInfo {
    std::string_view name;
    Need need;
};

// `read_key(i, value)` reads the value of declared key i: a reference to a callable that lives
// for the call, so that reading a record allocates nothing for it.
class KeyReader {
public:
    template <typename F>
    explicit KeyReader(F& f)
        : object_(&f), call_([](void* o, std::size_t i, const Node& n) { return (*static_cast<F*>(o))(i, n); }) {}
    bool operator()(std::size_t index, const Node& value) const { return call_(object_, index, value); }

private:
    void* object_;
    bool (*call_)(void*, std::size_t, const Node&);
};

// The part of record reading that does not depend on the record's type.
bool read_record(Reader& r, const Node& n, std::string_view name, std::span<const KeyInfo> keys,
                 bool sequence_form, KeyReader read_key);

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

template <typename T>
constexpr bool is_collection = IsVector<T>::value || IsTextMap<T>::value || std::is_same_v<T, Value>;

template <typename R, typename M>
bool read_key(Reader& r, const Node& v, R& out, const Key<R, M>& key) {
    if constexpr (IsOptional<M>::value) {
        if (is_null_like(v)) {
            (out.*key.member).reset();
            return true;
        }
        typename M::value_type x{};
        if (!read_into(r, v, x)) return false;
        out.*key.member = std::move(x);
        return true;
    } else {
        if (key.need == Need::Defaulted && !is_collection<M> && is_null_like(v)) return true;
        return read_into(r, v, out.*key.member);
    }
}

template <typename T>
constexpr std::string_view unsigned_name() {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
}
}  // namespace detail

template <typename R, typename... M>
struct Record {
    std::string_view name;  // as the messages name it: "struct MatchSrc"
    std::tuple<Key<R, M>...> keys;
    bool sequence_form = false;  // also read from a sequence of the values in key order

    constexpr Record or_sequence() const {
        Record copy = *this;
        copy.sequence_form = true;
        return copy;
    }

    bool read(Reader& r, const Node& n, R& out) const {
        return read_impl(r, n, out, std::index_sequence_for<M...>{});
    }

private:
    template <std::size_t... I>
    bool read_impl(Reader& r, const Node& n, R& out, std::index_sequence<I...>) const {
        const std::array<KeyInfo, sizeof...(M)> infos{KeyInfo{std::get<I>(keys).name, std::get<I>(keys).need}...};
        auto read_one = [&](std::size_t index, const Node& value) {
            bool ok = false;
            (void)((index == I ? (ok = detail::read_key(r, value, out, std::get<I>(keys)), true) : false) || ...);
            return ok;
        };
        return read_record(r, n, name, infos, sequence_form, KeyReader(read_one));
    }
};

template <typename R, typename... M>
constexpr Record<R, M...> record(std::string_view name, Key<R, M>... keys) {
    return Record<R, M...>{name, std::tuple<Key<R, M>...>{keys...}};
}

// An enumeration read from its word; the words are in declaration order.
template <typename E>
struct Enumeration {
    std::string_view name;  // "enum PartType", for a value that is no word at all
    std::vector<std::string_view> words;

    bool read(Reader& r, const Node& n, E& out) const {
        std::string made;
        std::string_view word = n.text;
        if (n.kind != NodeKind::Scalar) return r.fail_type(n, name);
        if (r.texts() == Texts::StringsOnly) {
            if (!read_text(r, n, made)) return false;
            word = made;
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == word) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return r.fail(n, "unknown variant `" + std::string(word) + "`, expected " +
                             expected_names(words, "there are no variants"));
    }
};

// An enumeration whose values are its words' indexes, in order.
template <typename E>
Enumeration<E> enumeration(std::string_view name, std::span<const std::string_view> words) {
    return Enumeration<E>{name, std::vector<std::string_view>(words.begin(), words.end())};
}

template <typename T>
bool read_into(Reader& r, const Node& n, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(r, n, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(r, n, out);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_f64(r, n, out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        std::uint64_t v = 0;
        if (!read_unsigned(r, n, std::numeric_limits<T>::max(), detail::unsigned_name<T>(), v)) return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_same_v<T, Value>) {
        return read_dynamic(r, n, out);
    } else if constexpr (std::is_same_v<T, Mapping>) {
        return read_mapping(r, n, out);
    } else if constexpr (detail::IsVector<T>::value) {
        std::span<const NodePtr> items;
        if (!sequence_items(r, n, items)) return false;
        out.clear();
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto scope = r.enter(i);
            typename T::value_type item{};
            if (!read_into(r, *items[i], item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    } else if constexpr (detail::IsTextMap<T>::value) {
        if (n.is_empty()) return true;
        if (n.kind != NodeKind::Mapping) return r.fail_type(n, "a map");
        out.clear();
        for (const auto& [k, v] : n.entries) {
            std::string key;
            if (!read_text(r, *k, key)) return false;
            if (out.contains(key)) return r.fail(*k, "duplicate entry with key " + display(Value{key}));
            typename T::mapped_type item{};
            {
                auto scope = r.enter(key);
                if (!read_into(r, *v, item)) return false;
            }
            out.emplace(std::move(key), std::move(item));
        }
        return true;
    } else if constexpr (requires { Shape<T>::read(r, n, out); }) {
        return Shape<T>::read(r, n, out);
    } else {
        return Shape<T>::shape().read(r, n, out);
    }
}

// ---------------------------------------------------------------------------------------------
// Entry points.

template <typename T>
std::expected<T, std::string> from_node(const Node& n, Texts texts = Texts::AsWritten, bool paths = true) {
    Reader r(texts, paths);
    T out{};
    if (!read_into(r, n, out)) return std::unexpected(r.error());
    return out;
}

// A whole text, which must hold exactly one document (see load_document).
template <typename T>
std::expected<T, std::string> from_text(std::string_view text) {
    auto doc = load_document(text);
    if (!doc) return std::unexpected(doc.error());
    return from_node<T>(**doc);
}

// A value already read: only YAML strings count as texts, and the messages name neither path
// nor position.
template <typename T>
std::expected<T, std::string> from_value(const Value& value) {
    return from_node<T>(*to_node(value), Texts::StringsOnly, false);
}

}  // namespace movra::yaml
