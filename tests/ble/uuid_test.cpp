/*
 * Checks the text forms of BLE identifiers. short_uuid gives four lower-case hex digits only for
 * UUIDs of the form 0000xxxx on the Bluetooth base, and keeps the whole text of any other UUID.
 * UUID values sort in the same order as their texts. address_text spells six bytes as upper-case
 * pairs joined by colons.
 */
#include <gtest/gtest.h>

#include "ble/central.hpp"
#include "ble/layer.hpp"

namespace movra::ble {
namespace {

TEST(ShortUuid, BaseFormShortensOthersStayWhole) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"0000180d-0000-1000-8000-00805f9b34fb", "180d"},
        {"00002A39-0000-1000-8000-00805F9B34FB", "2a39"},
        {"00000000-0000-1000-8000-00805f9b34fb", "0000"},
        {"0000ffff-0000-1000-8000-00805f9b34fb", "ffff"},
        // A 32-bit value on the base keeps its whole text: only 0000xxxx shortens.
        {"1234180d-0000-1000-8000-00805f9b34fb", "1234180d-0000-1000-8000-00805f9b34fb"},
        {"0000180d-0000-1000-8000-00805f9b34fc", "0000180d-0000-1000-8000-00805f9b34fc"},
        {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", "6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
    };
    for (const auto& c : cases) {
        auto uuid = parse_uuid(c.text);
        // A failed parse ends the whole test here, because the dereference below needs a value.
        ASSERT_TRUE(uuid) << c.text;
        EXPECT_EQ(short_uuid(*uuid), c.expected) << c.text;
    }
    // A UUID built from a 16-bit value through base_uuid shortens just as the parsed text of the
    // same value does.
    EXPECT_EQ(short_uuid(base_uuid(0x180d)), "180d");
}

TEST(ShortUuid, FullTextsOrderAsTheirBytes) {
    auto a = parse_uuid("0000180a-0000-1000-8000-00805f9b34fb");
    auto b = parse_uuid("00001826-0000-1000-8000-00805f9b34fb");
    auto c = parse_uuid("6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    ASSERT_TRUE(a && b && c);
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);
    // These texts share one lower-case layout, so comparing them as strings follows their bytes:
    // "0000180a" sorts before "00001826" at the seventh character ('0' before '2'), as 0x180a is
    // below 0x1826.
    EXPECT_LT(uuid_text(*a), uuid_text(*b));
    EXPECT_LT(uuid_text(*b), uuid_text(*c));
}

TEST(AddressText, UpperCasePairsInGivenOrder) {
    struct Case {
        Address address;
        std::string expected;
    };
    const Case cases[] = {
        {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, "AA:BB:CC:DD:EE:FF"},
        {{0x00, 0x01, 0x02, 0x0a, 0x0b, 0x10}, "00:01:02:0A:0B:10"},
        {{0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_text(c.address), c.expected);
        // Six pairs of two characters and five colons make 17 characters.
        EXPECT_EQ(address_text(c.address).size(), 17u);
    }
}

}  // namespace
}  // namespace movra::ble
