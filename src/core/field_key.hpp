#pragma once
// The key of a field value. Every event of a decoded payload names the same few keys again: the
// keys of the registry's fields are kept once for the whole program (`FieldKey::kept`) and a key
// made from one of those copies a pointer, not the text; any other key owns its text. Either
// reads, compares and orders as its text does.

#include <compare>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace movra::core {

class FieldKey {
public:
    FieldKey() = default;
    FieldKey(std::string text) : own_(std::move(text)) {}
    FieldKey(std::string_view text) : own_(text) {}
    FieldKey(const char* text) : own_(text) {}
    // A kept key is copied as its pointer alone.
    [[gnu::always_inline]] FieldKey(const FieldKey& other) : kept_(other.kept_) {
        if (!kept_) own_ = other.own_;
    }
    FieldKey(FieldKey&&) noexcept = default;
    FieldKey& operator=(const FieldKey& other) {
        if (this == &other) return *this;
        if (other.kept_) own_.clear();
        else own_ = other.own_;
        kept_ = other.kept_;
        return *this;
    }
    FieldKey& operator=(FieldKey&&) noexcept = default;
    ~FieldKey() = default;

    // The key that shares the program's one copy of `text`, made on first use. Only so many texts
    // are kept (keys of fields are few); past that, the key owns a copy like any other.
    static FieldKey kept(std::string_view text);

    const std::string& str() const { return kept_ ? *kept_ : own_; }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    const char* data() const { return str().data(); }
    // Both share one kept text: equal without reading it.
    bool same(const FieldKey& other) const { return kept_ && kept_ == other.kept_; }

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
    explicit FieldKey(const std::string* kept) : kept_(kept) {}

    std::string own_;
    const std::string* kept_ = nullptr;  // the kept text, never freed, or none
};

}  // namespace movra::core
