#pragma once
// FNV-1a of 64 bits: a small digest of bytes, fixed and the same on every run and machine. It tells
// bytes that changed by accident or by hand; it is no defence against bytes made to collide.

#include <cstdint>
#include <string_view>

namespace movra::text {

class Fnv1a64 {
public:
    // Adds bytes after those added before: the digest of a text is the same however it is split.
    void add(std::string_view bytes) {
        for (const unsigned char c : bytes) {
            hash_ ^= c;
            hash_ *= 0x100000001b3ull;
        }
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t fnv1a_64(std::string_view bytes) {
    Fnv1a64 digest;
    digest.add(bytes);
    return digest.value();
}

}  // namespace movra::text
