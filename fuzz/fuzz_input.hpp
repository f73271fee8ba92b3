#pragma once
// The bytes libFuzzer hands a target, taken apart front to back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace movra::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    // Up to `most` bytes, fewer at the end.
    std::vector<std::uint8_t> bytes(std::size_t most) {
        std::size_t n = std::min(most, rest_.size());
        std::vector<std::uint8_t> out(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(n));
        rest_ = rest_.subspan(n);
        return out;
    }
    std::string_view text() const { return {reinterpret_cast<const char*>(rest_.data()), rest_.size()}; }

private:
    std::span<const std::uint8_t> rest_;
};

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A target found a result that breaks what it checks: stop, so that libFuzzer keeps the input.
[[noreturn]] void broken(const char* what);

}  // namespace movra::fuzz
