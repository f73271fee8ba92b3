// UUID texts in their compared and handed-over forms, frames as hex, and a table's start writes.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::core {
namespace {

using namespace movra::test;

TEST(NormalizeUuid, Forms) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {"----", ""},
        {"2A37", "2a37"},
        {"2a37", "2a37"},
        {"00002A37-0000-1000-8000-00805F9B34FB", "2a37"},
        {"00002a3700001000800000805f9b34fb", "2a37"},
        {"0000180D-0000-1000-8000-00805F9B34FB", "180d"},
        {"0000-180D00-0010-00800000805F9B34-FB", "180d"},
        {"0001180d-0000-1000-8000-00805f9b34fb", "0001180d00001000800000805f9b34fb"},
        {"{0000180D-0000-1000-8000-00805F9B34FB}", "{0000180d00001000800000805f9b34fb}"},
        {"6E40FEC3-B5A3-F393-E0A9-E50E24DCCA9E", "6e40fec3b5a3f393e0a9e50e24dcca9e"},
        {"Ab Cd", "ab cd"},
        // Each code point on its own: U+0130 lowers to i and U+0307, and capital sigma to small sigma.
        {"\xC4\xB0-\xCE\xA3", "i\xCC\x87\xCF\x83"},
        // Non-hex text on the base is shortened all the same.
        {"0000ZZZZ-0000-1000-8000-00805F9B34FB", "zzzz"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_uuid(c.in), c.want) << c.in;
}

TEST(DashedUuid, Forms) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"6E40FEC3B5A3F393E0A9E50E24DCCA9E", "6e40fec3-b5a3-f393-e0a9-e50e24dcca9e"},
        {"6e40fec3-b5a3-f393-e0a9-e50e24dcca9e", "6e40fec3-b5a3-f393-e0a9-e50e24dcca9e"},
        {"00002A37-0000-1000-8000-00805F9B34FB", "2a37"},
        {"2A37", "2a37"},
        {"ABCDE", "abcde"},
        {"0001180d00001000800000805f9b34fb", "0001180d-0000-1000-8000-00805f9b34fb"},
        // 32 bytes whose first cut falls inside "é": handed on whole rather than split into bad UTF-8.
        {"0000000\xC3\xA9" "00000000000000000000000", "0000000\xC3\xA9" "00000000000000000000000"},
        // 32 bytes whose cuts all fall between characters.
        {"\xC3\xA9" "000000-0000-0000-0000-000000000000", "\xC3\xA9" "000000-0000-0000-0000-000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(dashed_uuid(c.in), c.want) << c.in;
}

TEST(HexText, Bytes) {
    EXPECT_EQ(hex_text(bytes("00 0f 10 ff")), "000f10ff");
    EXPECT_EQ(hex_text({}), "");
}

TEST(StartWrites, OneFramePerFrameInOrder) {
    Table t = notify("t", "1826", "2ad2", {});
    EXPECT_TRUE(start_writes(t).empty());
    t.start = Write{"00001826-0000-1000-8000-00805F9B34FB", "A026E005-0A7D-4AB3-97FA-F1500F9FEB8A",
                    {bytes("01"), bytes("0203"), bytes("ff")}, true, 1000};
    const std::vector<FrameWrite> want = {
        {"1826", "a026e005-0a7d-4ab3-97fa-f1500f9feb8a", "01", true},
        {"1826", "a026e005-0a7d-4ab3-97fa-f1500f9feb8a", "0203", true},
        {"1826", "a026e005-0a7d-4ab3-97fa-f1500f9feb8a", "ff", true},
    };
    EXPECT_EQ(start_writes(t), want);
}

TEST(NotifySubscriptions, OneForATarget) {
    EXPECT_TRUE(notify_subscriptions(std::nullopt).empty());
    const auto subs = notify_subscriptions(Notify{"0000180D-0000-1000-8000-00805F9B34FB", "6E40FEC3B5A3F393E0A9E50E24DCCA9E", 9});
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0], (Subscription{"180d", "6e40fec3-b5a3-f393-e0a9-e50e24dcca9e"}));
}

TEST(InstanceNumber, TruncatesAndSaturates) {
    struct Case {
        double in;
        std::int64_t want;
    };
    const Case cases[] = {{2.9, 2},
                          {-2.9, -2},
                          {-0.5, 0},
                          {std::nan(""), 0},
                          {1e300, 9223372036854775807},
                          {-1e300, std::numeric_limits<std::int64_t>::min()}};
    for (const auto& c : cases) EXPECT_EQ(instance_number(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace movra::core
