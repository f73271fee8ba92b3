#pragma once
// The key of a field value. Every event of a decoded payload names the same few keys again: the
// keys of the registry's fields are kept once for the whole program (`FieldKey::kept`) and a key
// made from one of those copies a pointer, not the text; any other key owns its text. Either
// reads, compares and orders as its text does.
//
// A key is a pointer to its text and a mark of whether it owns it: 16 bytes, so that the list of
// an event's values (a key and a value each) stays small enough for the allocator's fast path.

#include <compare>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace movra::core {

class FieldKey {
public:
    FieldKey() noexcept = default;
    FieldKey(std::string text) : text_(new std::string(std::move(text))), owned_(true) {}
    FieldKey(std::string_view text) : FieldKey(std::string(text)) {}
    FieldKey(const char* text) : FieldKey(std::string(text)) {}
    // A kept key is copied as its pointer alone.
    [[gnu::always_inline]] FieldKey(const FieldKey& other)
        : text_(other.owned_ ? new std::string(*other.text_) : other.text_), owned_(other.owned_) {}
    FieldKey(FieldKey&& other) noexcept
        : text_(std::exchange(other.text_, &NO_TEXT)), owned_(std::exchange(other.owned_, false)) {}
    FieldKey& operator=(const FieldKey& other) {
        if (text_ == other.text_) return *this;
        FieldKey copy(other);
        std::swap(text_, copy.text_);
        std::swap(owned_, copy.owned_);
        return *this;
    }
    FieldKey& operator=(FieldKey&& other) noexcept {
        if (this == &other) return *this;
        if (owned_) delete text_;
        text_ = std::exchange(other.text_, &NO_TEXT);
        owned_ = std::exchange(other.owned_, false);
        return *this;
    }
    ~FieldKey() {
        if (owned_) delete text_;
    }

    // The key that shares the program's one copy of `text`, made on first use. Only so many texts
    // are kept (keys of fields are few); past that, the key owns a copy like any other.
    static FieldKey kept(std::string_view text);

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* data() const { return str().data(); }
    // Both share one text (a kept one, or the same key): equal without reading it. Two keys that
    // own their texts never share one.
    bool same(const FieldKey& other) const { return text_ == other.text_; }

    friend bool operator==(const FieldKey& a, const FieldKey& b) { return a.same(b) || a.str() == b.str(); }
    friend bool operator==(const FieldKey& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend bool operator==(const FieldKey& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const FieldKey& a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(const FieldKey& a, const FieldKey& b) {
        return a.same(b) ? std::strong_ordering::equal : a.str() <=> b.str();
    }
    friend std::strong_ordering operator<=>(const FieldKey& a, std::string_view b) {
        return std::string_view(a.str()) <=> b;
    }
    friend std::ostream& operator<<(std::ostream& out, const FieldKey& key) { return out << key.str(); }

private:
    // The text of an empty key (made or moved from), never freed.
    static const std::string NO_TEXT;

    explicit FieldKey(const std::string* kept) noexcept : text_(kept) {}

    const std::string* text_ = &NO_TEXT;  // kept (never freed) or owned, as owned_ says
    bool owned_ = false;
};

// Constant-initialized where the library's string allows it (not `constinit`: clang cannot make this
// library's empty string at compile time); no key is made before main, so the order does not matter.
inline const std::string FieldKey::NO_TEXT{};
// Eleven values in a fresh list take under the allocator's per-thread cache limit (1,032 bytes).
static_assert(sizeof(FieldKey) == 16);

}  // namespace movra::core
