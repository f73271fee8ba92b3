#pragma once
// A text that never changes once made, shared by all its copies: what names a source in every
// event about it. The core makes a source's id once, and each event copies a pointer to it, not
// the text, however long the id is; an event still owns what it holds and outlives the core.

#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace movra::core {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : no_text(); }
    operator std::string_view() const { return str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }
    // Both are copies of one text: equal without reading it.
    bool same(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.same(b) || a.str() == b.str(); }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.str() <=> b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static const std::string& no_text() {
        static const std::string none;
        return none;
    }

    std::shared_ptr<const std::string> text_;
};

}  // namespace movra::core
