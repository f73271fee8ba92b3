// The program's one copy of each field key that decoding names.

#include "core/field_key.hpp"

#include <mutex>
#include <unordered_set>

namespace movra::core {

namespace {

// Keys of fields are a few hundred at most; the bound keeps tables made up on the fly (by tests,
// or by hand one after another) from growing the kept texts without end.
constexpr std::size_t MAX_KEPT_KEYS = 4096;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct KeptKeys {
    std::mutex lock;
    // Nodes never move, so a kept text's address holds for the program's life.
    std::unordered_set<std::string, TextHash, std::equal_to<>> texts;
};

KeptKeys& kept_keys() {
    // Never destroyed: keys may be read by events that outlive everything else at exit.
    static KeptKeys* keys = new KeptKeys;
    return *keys;
}

}  // namespace

FieldKey FieldKey::kept(std::string_view text) {
    KeptKeys& keys = kept_keys();
    std::lock_guard guard(keys.lock);
    auto it = keys.texts.find(text);
    if (it == keys.texts.end()) {
        if (keys.texts.size() >= MAX_KEPT_KEYS) return FieldKey(text);
        it = keys.texts.emplace(text).first;
    }
    return FieldKey(&*it);
}

}  // namespace movra::core
