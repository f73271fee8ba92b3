// Every header and packet line this program writes is far under what its reader takes: the
// largest each bound allows is written and read back.

#include "capture/bounds.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "support/temp_dir.hpp"

namespace movra::capture {
namespace {

// `bytes` bytes the writer spells at greatest length: each control character is six.
std::string widest(std::size_t bytes) { return std::string(bytes, '\x01'); }

// Two hex characters per byte, so hex(3) is "aaaaaa", three bytes of 0xaa.
std::string hex(std::size_t bytes) { return std::string(2 * bytes, 'a'); }

// Fills every header bound at once: the longest name, SERVICES_MOST advertised services, and
// GATT_SERVICES_MOST services that share GATT_CHARACTERISTICS_MOST characteristics evenly.
Header largest_header() {
    DeviceInfo device{widest(NAME_MOST_BYTES), "0059", {}};
    for (std::size_t i = 0; i < SERVICES_MOST; ++i) device.services.push_back(widest(UUID_TEXT_MOST));
    Header header = make_header(std::move(device));
    // Given in the order bounded_gatt keeps, since the test below expects bounded_gatt to return
    // this table unchanged.
    const std::vector<std::string> all = {"read", "write", "write_without_response", "notify", "indicate"};
    for (std::size_t s = 0; s < GATT_SERVICES_MOST; ++s) {
        GattService service{widest(UUID_TEXT_MOST), {}};
        for (std::size_t c = 0; c < GATT_CHARACTERISTICS_MOST / GATT_SERVICES_MOST; ++c)
            service.characteristics.push_back({widest(UUID_TEXT_MOST), all});
        header.gatt.push_back(std::move(service));
    }
    return header;
}

Packet largest_packet() {
    Packet packet;
    // The widest numbers as text: twenty digits for the time and six characters for the RSSI.
    packet.t = UINT64_MAX;
    packet.kind = PacketKind::Notify;
    packet.name = widest(NAME_MOST_BYTES);
    packet.rssi = -32768;
    // The advert's data shared between its manufacturer data and its service data.
    packet.mfr = hex(ADVERT_DATA_MOST_BYTES - SERVICE_DATA_MOST * 2);
    for (std::size_t i = 0; i < SERVICE_DATA_MOST; ++i) {
        // Keys must differ, or emplace into the map would drop entries. The last two letters count
        // i: i = 27 gives "Bb". They stand in place of two wide characters, so the key stays
        // UUID_TEXT_MOST bytes.
        std::string uuid =
            widest(UUID_TEXT_MOST - 2) + static_cast<char>('A' + i / 26) + static_cast<char>('a' + i % 26);
        packet.service_data.emplace(std::move(uuid), hex(2));
    }
    packet.chr = widest(UUID_TEXT_MOST);
    packet.data = hex(VALUE_MOST_BYTES);
    return packet;
}

std::size_t written_size(const Line& line) {
    std::string text;
    line_to_json_vec(text, line);
    return text.size();
}

TEST(LineBounds, TheLargestHeaderAndPacketAreWrittenAndReadBack) {
    const Header header = largest_header();
    const Packet packet = largest_packet();
    // If the built packet were outside the bounds, it would not be the largest allowed, and the
    // size checks below would mean nothing.
    ASSERT_TRUE(within_bounds(packet));
    EXPECT_EQ(bounded_gatt(header.gatt), header.gatt);
    EXPECT_LE(written_size(header), HEADER_MOST_BYTES);
    EXPECT_LE(written_size(packet), PACKET_MOST_BYTES);

    // Writing both lines to a file and reading them back shows that the longest escaped texts
    // survive the reader unchanged.
    test::TempDir dir("movra-bounds");
    std::string text;
    line_to_json_vec(text, header);
    line_to_json_vec(text, packet);
    const auto path = dir.write("largest.capture.jsonl", text);
    const auto lines = read_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ(std::get<Header>((*lines)[0]), header);
    EXPECT_EQ(std::get<Packet>((*lines)[1]), packet);
}

TEST(LineBounds, APacketPastAnyBoundIsNotWithinThem) {
    struct Case {
        const char* what;
        void (*change)(Packet&);
    };
    const Case cases[] = {
        {"a name one byte longer", [](Packet& p) { p.name->push_back('x'); }},
        {"a characteristic's UUID one byte longer", [](Packet& p) { p.chr->push_back('x'); }},
        {"a value one byte longer", [](Packet& p) { p.data->append("00"); }},
        {"manufacturer data one byte longer", [](Packet& p) { p.mfr->append("00"); }},
        {"service data one byte longer", [](Packet& p) { p.service_data.begin()->second.append("00"); }},
        {"one service-data entry more", [](Packet& p) { p.service_data.emplace("fe95", ""); }},
        {"a service-data UUID one byte longer",
         [](Packet& p) {
             // Map keys are const, so the node is extracted, its key lengthened, and the node put
             // back.
             auto entry = p.service_data.extract(p.service_data.begin());
             entry.key().push_back('x');
             p.service_data.insert(std::move(entry));
         }},
    };
    for (const Case& c : cases) {
        Packet packet = largest_packet();
        c.change(packet);
        EXPECT_FALSE(within_bounds(packet)) << c.what;
    }
}

TEST(LineBounds, AGattTablePastTheBoundsKeepsTheFirstWithinThem) {
    std::vector<GattService> gatt;
    for (std::size_t s = 0; s < GATT_SERVICES_MOST + 10; ++s) {
        // Service UUIDs run from "1810" through "1899" and repeat, so s = 0 gives "1810".
        GattService service{"18" + std::to_string(10 + s % 90), {}};
        for (std::size_t c = 0; c < 10; ++c)
            service.characteristics.push_back({"2a" + std::to_string(10 + c), {"notify", "read", "junk", "read"}});
        gatt.push_back(std::move(service));
    }
    // A UUID one byte past UUID_TEXT_MOST is put first, so bounded_gatt must skip it and still
    // fill every place.
    gatt.insert(gatt.begin(), GattService{widest(UUID_TEXT_MOST + 1), {{"2a37", {"read"}}}});
    const std::vector<GattService> kept = bounded_gatt(gatt);
    ASSERT_EQ(kept.size(), GATT_SERVICES_MOST);
    EXPECT_EQ(kept.front().uuid, "1810");  // the one whose UUID is no UUID is left out
    std::size_t characteristics = 0;
    for (const GattService& service : kept) characteristics += service.characteristics.size();
    // The characteristic cap binds before the services run out.
    EXPECT_EQ(characteristics, GATT_CHARACTERISTICS_MOST);
    // "junk" and the second "read" are dropped, and "read" comes before "notify".
    EXPECT_EQ(kept.front().characteristics.front().properties, (std::vector<std::string>{"read", "notify"}));
}

// cut_utf8 keeps at most the given number of bytes, backing off to the start of a code point.
TEST(LineBounds, ATextIsCutAtTheStartOfACodePoint) {
    EXPECT_EQ(cut_utf8("abc", 3), "abc");
    EXPECT_EQ(cut_utf8("abcd", 3), "abc");
    const std::string euro = "a\xE2\x82\xAC";
    EXPECT_EQ(cut_utf8("ab\xC3\xA9", 3), "ab");  // é would be cut in two
    // The euro sign takes bytes 2 to 4, so a limit of 3 would split it, and only "a" is left.
    EXPECT_EQ(cut_utf8(euro + "b", 3), "a");     // so would €
    EXPECT_EQ(cut_utf8(euro + "b", 4), euro);
}

}  // namespace
}  // namespace movra::capture
