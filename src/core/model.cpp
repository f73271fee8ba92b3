// Words of the model's enumerations and the field lookup.

#include <array>

#include "core/model.hpp"

namespace movra::core {

namespace {

constexpr std::array<std::string_view, 11> part_type_words = {
    "u8", "i8", "u16le", "i16le", "u24le", "i24le", "u32le", "skip1", "skip2", "skip3", "skip4"};
constexpr std::array<std::string_view, 3> field_type_words = {"int", "decimal", "list"};
constexpr std::array<std::string_view, 4> sample_kind_words = {"instantaneous", "event", "cumulative", "state"};
constexpr std::array<std::string_view, 2> tier_words = {"experimental", "stable"};
constexpr std::array<std::string_view, 2> reader_words = {"broadcast", "notify"};
constexpr std::array<std::string_view, 2> write_group_words = {"start", "poll"};
constexpr std::array<std::string_view, 8> byte_reader_words = {"u8",    "i8",    "u16le", "u16be",
                                                          "i16le", "i16be", "u24le", "u32le"};

template <typename Enum, std::size_t N>
std::optional<Enum> find_word(const std::array<std::string_view, N>& words, std::string_view w) {
    for (std::size_t i = 0; i < N; ++i)
        if (words[i] == w) return static_cast<Enum>(i);
    return std::nullopt;
}

}  // namespace

std::string_view word(PartType t) { return part_type_words[static_cast<std::size_t>(t)]; }
std::string_view word(FieldType t) { return field_type_words[static_cast<std::size_t>(t)]; }
std::string_view word(SampleKind k) { return sample_kind_words[static_cast<std::size_t>(k)]; }
std::string_view word(Tier t) { return tier_words[static_cast<std::size_t>(t)]; }
std::string_view word(Reader r) { return reader_words[static_cast<std::size_t>(r)]; }
std::string_view word(WriteGroup g) { return write_group_words[static_cast<std::size_t>(g)]; }
std::string_view word(ByteReader r) { return byte_reader_words[static_cast<std::size_t>(r)]; }

template <> std::optional<PartType> from_word<PartType>(std::string_view w) { return find_word<PartType>(part_type_words, w); }
template <> std::optional<FieldType> from_word<FieldType>(std::string_view w) { return find_word<FieldType>(field_type_words, w); }
template <> std::optional<SampleKind> from_word<SampleKind>(std::string_view w) { return find_word<SampleKind>(sample_kind_words, w); }
template <> std::optional<Tier> from_word<Tier>(std::string_view w) { return find_word<Tier>(tier_words, w); }
template <> std::optional<Reader> from_word<Reader>(std::string_view w) { return find_word<Reader>(reader_words, w); }
template <> std::optional<WriteGroup> from_word<WriteGroup>(std::string_view w) { return find_word<WriteGroup>(write_group_words, w); }
template <> std::optional<ByteReader> from_word<ByteReader>(std::string_view w) { return find_word<ByteReader>(byte_reader_words, w); }

const FieldDef* find_field(std::span<const FieldDef> fields, std::string_view key) {
    for (const auto& f : fields)
        if (f.key == key) return &f;
    return nullptr;
}

}  // namespace movra::core
