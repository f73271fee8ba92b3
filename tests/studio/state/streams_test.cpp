// Capture lines cut into streams: counts and their order, the default stream, frames with and
// without the company id, thinning a series, single hex bytes and the radio writes built of them.

#include "studio/state/streams.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "studio/state/studio.hpp"

namespace movra::studio {
namespace {

using capture::Line;
using capture::Packet;
using capture::PacketKind;
using testing::ElementsAre;
using testing::IsEmpty;

// Builds a capture header for a device named "Bike". The company id defaults to none, and
// source_frames strips the leading company id from advert payloads only when the header names one.
Line header_line(std::optional<std::string> company = std::nullopt) {
    return capture::make_header(capture::DeviceInfo{"Bike", std::move(company), {}});
}
// An advert with only its time, kind and manufacturer data set. The mfr text is hex that some
// cases make invalid on purpose.
Line adv_line(std::uint64_t t, std::optional<std::string> mfr) {
    Packet p;
    p.t = t;
    p.kind = PacketKind::Adv;
    p.mfr = std::move(mfr);
    return p;
}
// Either chr or data may be left absent, to build packets that belong to no stream.
Line packet(PacketKind kind, std::uint64_t t, std::optional<std::string> chr, std::optional<std::string> data) {
    Packet p;
    p.t = t;
    p.kind = kind;
    p.chr = std::move(chr);
    p.data = std::move(data);
    return p;
}
Line notify_line(std::uint64_t t, std::string chr, std::string data) {
    return packet(PacketKind::Notify, t, chr, data);
}

// Copies of one line, used to set how many packets each stream gets in the ordering test.
std::vector<Line> repeated(std::size_t n, const Line& line) { return std::vector<Line>(n, line); }

// A nullopt stream means packet_source finds no source. An advert counts as "adv" only when its
// mfr is even-length hex. A notification counts as its characteristic only when both chr and data
// are present. Headers, notes, reads and writes never give a stream here.
TEST(Streams, OnlyDecodablePacketsWithPayloadsBelongToAStream) {
    struct Case {
        const char* what;
        Line line;
        std::optional<std::string> stream;
    };
    // Only service data is set, with no manufacturer data, so the packet is expected to have no
    // stream.
    Packet service_only;
    service_only.service_data = {{"180d", "01"}};
    const Case cases[] = {
        {"header", header_line("0059"), std::nullopt},
        {"note", capture::Note{5, "x", {}}, std::nullopt},
        {"adv with mfr", adv_line(1, "59000102"), "adv"},
        {"adv with service data only", service_only, std::nullopt},
        {"adv whose mfr is not hex", adv_line(1, "5900zz"), std::nullopt},
        {"adv whose mfr has an odd length", adv_line(1, "590"), std::nullopt},
        {"notify", notify_line(1, "2ad2", "0a0b"), "2ad2"},
        {"notify without data", packet(PacketKind::Notify, 1, "2ad2", std::nullopt), std::nullopt},
        {"notify without chr", packet(PacketKind::Notify, 1, std::nullopt, "0a"), std::nullopt},
        {"read", packet(PacketKind::Read, 1, "2a29", "41"), std::nullopt},
        {"write", packet(PacketKind::Write, 1, "2ad9", "00"), std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = packet_source(c.line);
        // Only the stream name of the result is compared, so the cases need not spell out the rest
        // of the source.
        EXPECT_EQ(got ? std::optional(got->stream) : std::nullopt, c.stream) << c.what;
    }
}

TEST(Streams, AdvComesFirstThenTheLargerCountThenByteOrder) {
    std::vector<Line> lines{header_line()};
    // There are 300 of 2ad2, 10 adverts, 300 of 2a37, 301 of ffe1 and 2 reads. The expected order
    // is adv first despite having the fewest packets, then ffe1 with 301. The tie at 300 puts 2a37
    // before 2ad2, since '3' sorts below 'd'. The reads never appear.
    for (auto part : {repeated(300, notify_line(1, "2ad2", "00")), repeated(10, adv_line(2, "5900")),
                      repeated(300, notify_line(3, "2a37", "00")), repeated(301, notify_line(4, "ffe1", "00")),
                      repeated(2, packet(PacketKind::Read, 5, "2a29", "41"))})
        lines.insert(lines.end(), part.begin(), part.end());
    EXPECT_THAT(count_sources(lines), ElementsAre(std::pair<std::string, std::uint64_t>{"adv", 10}, std::pair{std::string("ffe1"), 301ull},
                                                  std::pair{std::string("2a37"), 300ull}, std::pair{std::string("2ad2"), 300ull}));
    // The default stream is adv, even though it has only 10 packets.
    EXPECT_EQ(default_stream(lines), "adv");

    const std::vector<Line> notifications{header_line(), notify_line(1, "2ad2", "00"), notify_line(2, "2a37", "00")};
    // With no adverts, the two notify streams tie at one packet each, and byte order picks 2a37.
    EXPECT_EQ(default_stream(notifications), "2a37");
}

TEST(Streams, ACaptureOfOnlyTheHeaderHasNoStream) {
    // The read line forms no stream, so this capture counts as having only its header.
    const std::vector<Line> lines{header_line("0059"), packet(PacketKind::Read, 5, "2a29", "41")};
    EXPECT_THAT(count_sources(lines), IsEmpty());
    // With nothing counted, default_stream gives an error text instead of a name.
    EXPECT_EQ(default_stream(lines), std::unexpected(std::string("Nothing has been recorded yet.")));
}

TEST(Streams, FramesLoseTheCompanyIdOnlyWhenTheHeaderNamesOne) {
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::string stream;
        std::vector<SourceFrame> frames;
    };
    // With header company "014e", the advert bytes 4e 01 are dropped before the frame. A payload
    // exactly that long gives an empty frame, and the one-byte "4e" gives no frame at all. Without
    // a company id, or without a header, every byte is kept. Notifications are never stripped, and
    // only the asked stream is returned. Stream names must match byte for byte, so "2AD2" does not
    // match "2ad2".
    const Case cases[] = {
        {"company named",
         {header_line("014e"), adv_line(10, "4e010a0b0c"), adv_line(20, "4e")},
         "adv",
         {{{0x0a, 0x0b, 0x0c}, 10}}},
        {"exactly the company id", {header_line("014e"), adv_line(10, "4e01")}, "adv", {{{}, 10}}},
        {"no company",
         {header_line(), adv_line(10, "4e010a0b0c"), adv_line(20, "4e")},
         "adv",
         {{{0x4e, 0x01, 0x0a, 0x0b, 0x0c}, 10}, {{0x4e}, 20}}},
        {"no header", {adv_line(10, "4e010a")}, "adv", {{{0x4e, 0x01, 0x0a}, 10}}},
        {"notifications keep every byte",
         {header_line("014e"), notify_line(5, "2ad2", "4e01"), notify_line(6, "2a37", "ff")},
         "2ad2",
         {{{0x4e, 0x01}, 5}}},
        {"a stream no packet carries", {header_line(), notify_line(5, "2ad2", "4e01")}, "", {}},
        {"stream names compare by bytes", {header_line(), notify_line(5, "2AD2", "4e01")}, "2ad2", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(source_frames(c.lines, c.stream), c.frames) << c.what;
}

TEST(Streams, DownsampleKeepsEveryStepFromTheFirst) {
    // The first member of each point is its original index, so a kept point shows which input
    // survived.
    auto points = [](std::size_t n) {
        std::vector<SeriesPoint> out;
        for (std::size_t i = 0; i < n; ++i) out.emplace_back(i, static_cast<double>(i));
        return out;
    };
    struct Case {
        std::size_t n, most, kept, step;
    };
    // The expected counts fit a step of n divided by most, rounded up, counting from index 0. For
    // example, 4500 over 2000 gives step 3 and 1500 points; 2001 gives step 2 and 1001 points; 7
    // over 3 gives indices 0, 3 and 6.
    for (const Case c : {Case{4500, 2000, 1500, 3}, Case{2000, 2000, 2000, 1}, Case{2001, 2000, 1001, 2}, Case{0, 1500, 0, 1},
                         Case{7, 3, 3, 3}}) {
        const auto kept = downsample(points(c.n), c.most);
        ASSERT_EQ(kept.size(), c.kept) << c.n;
        for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].first, i * c.step) << c.n;
    }
}

TEST(Streams, HexBytesAndTheWritesMadeOfThem) {
    // The index counts bytes, at two hex digits each. Digits of either case are read, and a bad
    // digit or a half byte at that index gives nullopt.
    EXPECT_EQ(hex_byte_at("0aff", 1), 0xff);
    EXPECT_EQ(hex_byte_at("0AFf", 0), 0x0a);
    EXPECT_EQ(hex_byte_at("0g", 0), std::nullopt);
    EXPECT_EQ(hex_byte_at("0a1", 1), std::nullopt);

    struct Case {
        std::string data;
        std::vector<std::uint8_t> bytes;
    };
    // The data is read byte by byte. A trailing half byte is dropped, and a pair that is not hex
    // is skipped while later pairs are kept, so "zz0a" still yields 0x0a. The event's service
    // "1826" does not appear in the command; only the characteristic, the bytes and the flag do.
    for (const Case& c : {Case{"0a1", {0x0a}}, Case{"zz0a", {0x0a}}, Case{"", {}}, Case{"0102ff", {1, 2, 0xff}}}) {
        const ble::WriteCommand w = write_command_from_event(core::FrameWrite{"1826", "2ad3", c.data, true});
        EXPECT_EQ(w, (ble::WriteCommand{"2ad3", c.bytes, true})) << c.data;
    }
}

}  // namespace
}  // namespace movra::studio
