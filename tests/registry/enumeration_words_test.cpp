// Every word of the enumerations the registry's files hold is read by each file that holds it, and
// the words each reader names when it refuses one are all of them: a reader that knew a word fewer
// would refuse a value its enumeration has.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "registry/field_file.hpp"
#include "registry/lock_file.hpp"
#include "registry/table_file.hpp"
#include "support/registry_dir.hpp"

namespace movra::registry {
namespace {

// The words a reader's refusal says it expected ("..., expected one of `a`, `b` at line ...").
std::vector<std::string> expected_words(const std::string& message) {
    std::vector<std::string> out;
    const std::size_t from = message.find(", expected ");
    const std::size_t to = message.find(" at line ", from);
    if (from == std::string::npos || to == std::string::npos) return out;
    const std::string listed = message.substr(from, to - from);
    for (std::size_t open = listed.find('`'); open != std::string::npos; open = listed.find('`', open + 1)) {
        const std::size_t close = listed.find('`', open + 1);
        out.push_back(listed.substr(open + 1, close - open - 1));
        open = close;
    }
    return out;
}

template <typename Enum>
std::vector<std::string> all_words() {
    return {core::words<Enum>().begin(), core::words<Enum>().end()};
}

// A field file's line `member` holding each word of `Enum` reads as that word's value, and a word that is
// none is refused with every word named.
template <typename Enum>
void field_file_reads_every_word(std::string test::FieldYaml::*member, Enum FieldSrc::*read_as, const char* none) {
    for (std::string_view w : core::words<Enum>()) {
        test::FieldYaml f;
        f.*member = w;
        auto read = FieldSrc::deserialize(f.text());
        ASSERT_TRUE(read) << w << ": " << read.error();
        EXPECT_EQ((*read).*read_as, core::from_word<Enum>(w));
    }
    test::FieldYaml f;
    f.*member = none;
    auto refused = FieldSrc::deserialize(f.text());
    ASSERT_FALSE(refused) << none;
    EXPECT_EQ(expected_words(refused.error()), all_words<Enum>()) << refused.error();
}

TEST(EnumerationWords, TheFieldFileReadsEveryTypeKindAndTier) {
    field_file_reads_every_word(&test::FieldYaml::type, &FieldSrc::type, "float");
    field_file_reads_every_word(&test::FieldYaml::kind, &FieldSrc::kind, "Event");
    field_file_reads_every_word(&test::FieldYaml::tier, &FieldSrc::tier, "gold");
}

TEST(EnumerationWords, TheLockFileReadsEveryTypeAndKind) {
    for (std::string_view type : core::words<core::FieldType>()) {
        for (std::string_view kind : core::words<core::SampleKind>()) {
            auto lock = parse_lock(fmt::format(R"([[[1, "power", "W", "{}", 0, "{}"]]])", type, kind));
            ASSERT_TRUE(lock) << type << " " << kind << ": " << lock.error();
            ASSERT_EQ(lock->stable.size(), 1u);
            EXPECT_EQ(lock->stable[0].type, core::from_word<core::FieldType>(type));
            EXPECT_EQ(lock->stable[0].kind, core::from_word<core::SampleKind>(kind));
        }
    }
    auto type = parse_lock(R"([[[1, "power", "W", "float", 0, "state"]]])");
    ASSERT_FALSE(type);
    EXPECT_EQ(expected_words(type.error()), all_words<core::FieldType>()) << type.error();
    auto kind = parse_lock(R"([[[1, "power", "W", "int", 0, "states"]]])");
    ASSERT_FALSE(kind);
    EXPECT_EQ(expected_words(kind.error()), all_words<core::SampleKind>()) << kind.error();
}

TEST(EnumerationWords, TheTableFileReadsEveryPartType) {
    const std::string head =
        "id: bike\nname: Bike\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: p\n"
        "verified_on: [Bike v1]\nmatch:\n  - manufacturer_id: 1\nstale_after_ms: 3000\nfields:\n  power: u8[0]\n";
    std::string parts;
    for (std::string_view type : core::words<core::PartType>())
        parts += fmt::format("    - {{name: p_{0}, type: {0}}}\n", type);
    auto read = TableSrc::deserialize(head + "layout:\n  start: 0\n  parts:\n" + parts);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->layout);
    ASSERT_EQ(read->layout->parts.size(), core::words<core::PartType>().size());
    for (std::size_t i = 0; i < read->layout->parts.size(); ++i)
        EXPECT_EQ(core::word(read->layout->parts[i].type), core::words<core::PartType>()[i]);

    auto unknown = TableSrc::deserialize(head + "layout:\n  start: 0\n  parts:\n    - {name: a, type: u64le}\n");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(expected_words(unknown.error()), all_words<core::PartType>()) << unknown.error();
}

}  // namespace
}  // namespace movra::registry
