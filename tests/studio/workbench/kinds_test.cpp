// The kinds of message in a stream: generated streams of each shape (pages, opcodes, two lengths,
// flags that split one reading over two packets, many opcodes) found with their conditions, which the
// table language compiles and which hold on their kind's packets alone; streams of one kind, whose
// measured, slowly changing, counting and random bytes are no kinds; the demo fleet's recordings.

#include "studio/workbench/kinds.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "core/program.hpp"
#include "json/write.hpp"
#include "registry/expr_parse.hpp"
#include "studio/state/streams.hpp"

namespace movra::studio {
namespace {

// Frames that own their bytes.
struct Stream {
    std::vector<std::uint64_t> times;
    std::vector<std::vector<std::uint8_t>> payloads;

    void add(std::uint64_t t, std::vector<std::uint8_t> payload) {
        times.push_back(t);
        payloads.push_back(std::move(payload));
    }
    std::vector<SolveFrame> view() const {
        std::vector<SolveFrame> out;
        for (std::size_t k = 0; k < times.size(); ++k) out.push_back(SolveFrame{times[k], payloads[k]});
        return out;
    }
};

void put16(std::vector<std::uint8_t>& out, long v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}

// A rider's values at second s: power from about 90 to 300 W (its high byte passing 1 and back, with
// noise about the crossing), cadence, speed in 0.01 km/h; each with its own noise.
struct Ride {
    std::mt19937 rng;
    explicit Ride(std::uint32_t seed = 7) : rng(seed) {}
    long power(double s) { return std::lround(195 + 100 * std::sin(s / 40) + static_cast<double>(rng() % 11) - 5); }
    long cadence(double s) { return std::lround(86 + 9 * std::sin(s / 40) + static_cast<double>(rng() % 3)); }
    long speed(double s) { return std::lround(3200 + 600 * std::sin(s / 45) + static_cast<double>(rng() % 30)); }
};

// Kind A at even places, kind B at odd ones, two a second.
template <typename A, typename B>
Stream alternating(std::size_t n, A a, B b) {
    Stream out;
    for (std::size_t k = 0; k < n; ++k) out.add(k * 500, k % 2 == 0 ? a(k * 0.5) : b(k * 0.5));
    return out;
}

// A trainer relaying pages: a header, the page at byte 4, seven bytes of the page, a check byte.
// Pages 0x10 and 0x19 take turns; every 64th is the maker's page 0x50.
Stream pages() {
    Ride ride;
    Stream out;
    std::uint8_t events = 0;
    long accumulated = 0;
    for (std::size_t k = 0; k < 800; ++k) {
        const double s = static_cast<double>(k) / 4;
        std::vector<std::uint8_t> p{0xa4, 0x09, 0x4e, 0x05};
        if (k % 64 == 63) {
            p.insert(p.end(), {0x50, 0xff, 0xff, 0x03, 0xff, 0x00, 0x34, 0x12});
        } else if (k % 2 == 0) {
            p.insert(p.end(), {0x10, 0x19, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 3)});
            put16(p, ride.speed(s) * 10 / 36);
            p.insert(p.end(), {0xff, 0x24});
        } else {
            const long power = ride.power(s);
            accumulated += power;
            p.insert(p.end(), {0x19, ++events, static_cast<std::uint8_t>(ride.cadence(s))});
            put16(p, accumulated);
            put16(p, power | 0x3000);
            p.push_back(0x30);
        }
        std::uint8_t check = 0;
        for (const std::uint8_t b : p) check ^= b;
        p.push_back(check);
        out.add(k * 250, std::move(p));
    }
    return out;
}

// A bike whose opcode is byte 0: 0xd1 (six bytes) a sequence number, cadence, power and a status;
// 0xd2 (five bytes) a sequence number, speed and the resistance. Cadence and speed begin at byte 2.
Stream opcodes() {
    Ride ride;
    std::uint8_t seq = 0;
    return alternating(
        600,
        [&](double s) {
            std::vector<std::uint8_t> p{0xd1, seq++, static_cast<std::uint8_t>(ride.cadence(s))};
            put16(p, ride.power(s));
            p.push_back(0x01);
            return p;
        },
        [&](double s) {
            std::vector<std::uint8_t> p{0xd2, seq++};
            put16(p, ride.speed(s));
            p.push_back(static_cast<std::uint8_t>(s < 150 ? 3 : 7));
            return p;
        });
}

// Two messages told apart by their length alone: power and cadence (three bytes); speed, the
// resistance and a distance (five bytes).
Stream two_lengths() {
    Ride ride;
    long distance = 0;
    return alternating(
        600,
        [&](double s) {
            std::vector<std::uint8_t> p;
            put16(p, ride.power(s));
            p.push_back(static_cast<std::uint8_t>(ride.cadence(s)));
            return p;
        },
        [&](double s) {
            std::vector<std::uint8_t> p;
            const long speed = ride.speed(s);
            put16(p, speed);
            p.push_back(static_cast<std::uint8_t>(s < 150 ? 3 : 7));
            distance += speed / 360;
            put16(p, distance);
            return p;
        });
}

// Indoor Bike Data over two notifications: flags 0x0044 (speed, cadence, power), then 0x0831 (more
// data: no speed; distance, resistance, elapsed time).
Stream ftms_split() {
    Ride ride;
    long distance = 0;
    return alternating(
        600,
        [&](double s) {
            std::vector<std::uint8_t> p{0x44, 0x00};
            put16(p, ride.speed(s));
            put16(p, ride.cadence(s) * 2);
            put16(p, ride.power(s));
            return p;
        },
        [&](double s) {
            std::vector<std::uint8_t> p{0x31, 0x08};
            distance += 4;
            put16(p, distance);
            p.push_back(0);
            put16(p, s < 150 ? 30 : 70);
            put16(p, std::lround(s));
            return p;
        });
}

// Three kinds in turn told apart by a 16-bit field whose bytes each tell only some of them apart:
// 0x0001 cadence and power, 0x0002 speed and the resistance, 0x0101 a distance and a level.
Stream two_byte_flags() {
    Ride ride;
    Stream out;
    long distance = 0;
    for (std::size_t k = 0; k < 600; ++k) {
        const double s = static_cast<double>(k) / 3;
        std::vector<std::uint8_t> p;
        if (k % 3 == 0) {
            p = {0x01, 0x00, static_cast<std::uint8_t>(ride.cadence(s))};
            put16(p, ride.power(s));
        } else if (k % 3 == 1) {
            p = {0x02, 0x00};
            put16(p, ride.speed(s));
            p.push_back(static_cast<std::uint8_t>(s < 100 ? 3 : 7));
        } else {
            distance += 3;
            p = {0x01, 0x01};
            put16(p, distance);
            p.push_back(static_cast<std::uint8_t>(s < 100 ? 12 : 18));
        }
        out.add(k * 333, std::move(p));
    }
    return out;
}

// Forty opcodes in a shuffled order, each with constants of its own and one measured byte.
Stream many_opcodes() {
    Ride ride;
    std::mt19937 rng(3);
    Stream out;
    for (std::size_t k = 0; k < 2000; ++k) {
        // the first opcodes come more often, so that which are told is fixed
        const auto op = static_cast<std::uint8_t>(std::min(rng() % 48, rng() % 48) % 40);
        out.add(k * 100, {static_cast<std::uint8_t>(0x80 + op), static_cast<std::uint8_t>(op * 3),
                          static_cast<std::uint8_t>(op * 5 + 1), static_cast<std::uint8_t>(ride.cadence(k / 10.0))});
    }
    return out;
}

// An indoor bike of one kind, four packets a second: constant flags; speed; a byte of noise with ten
// values; power passing 256 W; a byte that follows power in tenths; elapsed seconds (its high byte
// changes every 256 s); a distance; a random byte, a byte of four random values, constants.
Stream indoor_bike(std::uint32_t seed) {
    Ride ride(seed);
    std::mt19937 rng(seed + 42);
    Stream out;
    for (std::uint64_t k = 0; k < 4 * 1200; ++k) {
        const double s = static_cast<double>(k) / 4;
        const long power = ride.power(s);
        std::vector<std::uint8_t> p{0x44, 0x02};
        put16(p, ride.speed(s));
        p.push_back(static_cast<std::uint8_t>(170 + rng() % 10));
        p.push_back(0);
        put16(p, power);
        p.push_back(static_cast<std::uint8_t>(120 + power / 10));
        put16(p, static_cast<long>(k / 4));
        put16(p, static_cast<long>(k * 2));
        p.insert(p.end(), {0, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 4), 0, 0x14, 0, 0});
        out.add(k * 250, std::move(p));
    }
    return out;
}

// A trainer of one kind that speaks its own protocol: a start byte, a sequence number, power,
// cadence, speed, a resistance level and an incline that change together between intervals (40 s
// hard, 20 s easy), a status byte, a checksum.
Stream vendor_trainer(std::uint32_t seed) {
    Ride ride(seed);
    Stream out;
    for (std::size_t k = 0; k < 900; ++k) {
        const double s = static_cast<double>(k);
        const bool hard = static_cast<std::size_t>(s) % 60 < 40;
        std::vector<std::uint8_t> p{0x5a, static_cast<std::uint8_t>(k)};
        put16(p, ride.power(s) + (hard ? 60 : 0));
        p.push_back(static_cast<std::uint8_t>(ride.cadence(s)));
        put16(p, ride.speed(s));
        p.insert(p.end(), {static_cast<std::uint8_t>(hard ? 7 : 3), static_cast<std::uint8_t>(hard ? 20 : 10), 0x01});
        std::uint8_t sum = 0;
        for (const std::uint8_t b : p) sum = static_cast<std::uint8_t>(sum + b);
        p.push_back(sum);
        out.add(k * 1000, std::move(p));
    }
    return out;
}

// A speed and cadence sensor: flags, wheel revolutions (u32) and their event time, crank revolutions
// and theirs; the counters count on, the times wrap.
Stream sensor(std::uint32_t seed) {
    Ride ride(seed);
    Stream out;
    double wheel = 1203440;
    double crank = 31207;
    for (std::size_t k = 0; k < 900; ++k) {
        const double s = static_cast<double>(k);
        wheel += static_cast<double>(ride.speed(s)) / 360 / 2.105;
        crank += static_cast<double>(ride.cadence(s)) / 60;
        std::vector<std::uint8_t> p{0x03};
        const auto w = static_cast<long>(wheel);
        put16(p, w & 0xffff);
        put16(p, w >> 16);
        put16(p, std::lround(s * 1024));
        put16(p, static_cast<long>(crank));
        put16(p, std::lround(s * 1024 - 300));
        out.add(k * 1000, std::move(p));
    }
    return out;
}

struct Case {
    const char* name;
    Stream stream;
    std::optional<KindSelector> selector;
    // the kinds' conditions, most packets first ("" for none)
    std::vector<std::string> whens;
};

// Each stream of one kind is made with this many seeds of its noise.
constexpr std::uint32_t SEEDS = 3;

std::vector<Case> cases() {
    using R = KindSelector::Read;
    std::vector<Case> out = {
        {"pages", pages(), KindSelector{R::U8, 4}, {"u8[4] == 0x10", "u8[4] == 0x19", "u8[4] == 0x50"}},
        {"opcodes", opcodes(), KindSelector{R::U8, 0}, {"u8[0] == 0xd1", "u8[0] == 0xd2"}},
        {"two lengths", two_lengths(), KindSelector{R::Length, 0}, {"", "u8[4] >= 0"}},
        // (either byte alone tells these two kinds apart: the narrower condition)
        {"flags", ftms_split(), KindSelector{R::U8, 0}, {"u8[0] == 0x31", "u8[0] == 0x44"}},
        {"flags of two bytes",
         two_byte_flags(),
         KindSelector{R::U16le, 0},
         {"u16le[0] == 0x0001", "u16le[0] == 0x0002", "u16le[0] == 0x0101"}},
    };
    for (std::uint32_t seed = 1; seed <= SEEDS; ++seed) {
        out.push_back({"indoor bike", indoor_bike(seed), std::nullopt, {""}});
        out.push_back({"vendor trainer", vendor_trainer(seed), std::nullopt, {""}});
        out.push_back({"sensor", sensor(seed), std::nullopt, {""}});
    }
    return out;
}

std::vector<std::string> whens(const StreamKinds& kinds) {
    std::vector<std::string> out;
    for (const Kind& k : kinds.kinds) out.push_back(k.when.value_or(""));
    return out;
}

TEST(Kinds, EachShapeFoundWithConditionsThatHoldOnItsKindAlone) {
    for (const Case& c : cases()) {
        const std::vector<SolveFrame> frames = c.stream.view();
        const StreamKinds found = find_kinds(frames);
        EXPECT_EQ(found.selector, c.selector) << c.name;
        EXPECT_EQ(whens(found), c.whens) << c.name;
        EXPECT_EQ(found.packets, frames.size()) << c.name;
        EXPECT_EQ(found.others, 0u) << c.name;
        // every packet is of one kind, told by kind_of, counted in it; each condition compiles and
        // holds on that kind's packets and no others
        std::vector<std::uint64_t> counted(found.kinds.size(), 0);
        for (const SolveFrame& f : frames) {
            const auto kind = found.kind_of(f.payload);
            ASSERT_TRUE(kind) << c.name;
            ++counted[*kind];
            for (std::size_t k = 0; k < found.kinds.size(); ++k) {
                if (!found.kinds[k].when) continue;
                auto expr = registry::compile_expr(*found.kinds[k].when, {});
                ASSERT_TRUE(expr) << c.name << ": " << expr.error();
                EXPECT_EQ(core::Program(*expr).holds(f.payload), k == *kind) << c.name << ": " << *found.kinds[k].when;
            }
        }
        for (std::size_t k = 0; k < found.kinds.size(); ++k) EXPECT_EQ(counted[k], found.kinds[k].count) << c.name;
        EXPECT_TRUE(std::ranges::is_sorted(found.kinds, std::greater<>{}, &Kind::count)) << c.name;
    }
}

TEST(Kinds, FramesOutOfTimeOrderAreReadInIt) {
    const Stream in_order = opcodes();
    std::vector<SolveFrame> frames = in_order.view();
    std::mt19937 rng(11);
    std::ranges::shuffle(frames, rng);
    const StreamKinds found = find_kinds(frames);
    EXPECT_EQ(json::to_text(stream_kinds_json(found)), json::to_text(stream_kinds_json(find_kinds(in_order.view()))));
    EXPECT_EQ(found.selector, (KindSelector{KindSelector::Read::U8, 0}));
}

TEST(Kinds, AtMostThirtyTwoKindsAreToldTheRestCounted) {
    const Stream s = many_opcodes();
    const StreamKinds found = find_kinds(s.view());
    ASSERT_EQ(found.selector, (KindSelector{KindSelector::Read::U8, 0}));
    EXPECT_EQ(found.kinds.size(), MAX_KINDS);
    std::uint64_t told = 0;
    for (const Kind& k : found.kinds) told += k.count;
    EXPECT_GT(found.others, 0u);
    EXPECT_EQ(told + found.others, s.times.size());
    // a payload of a value past the told ones is of no kind
    std::optional<std::size_t> none;
    for (std::uint8_t op = 0x80; op < 0x80 + 40; ++op) {
        const std::vector<std::uint8_t> p{op, 0, 0, 0};
        const bool told_value = std::ranges::any_of(found.kinds, [&](const Kind& k) { return k.value == op; });
        EXPECT_EQ(found.kind_of(p).has_value(), told_value) << int{op};
    }
    EXPECT_EQ(found.kind_of(std::vector<std::uint8_t>{}), none);
}

TEST(Kinds, TheAnswersForm) {
    const Stream s = opcodes();
    EXPECT_EQ(
        json::to_text(stream_kinds_json(find_kinds(s.view()))),
        R"({"kinds":[{"count":300,"value":209,"when":"u8[0] == 0xd1"},{"count":300,"value":210,"when":"u8[0] == 0xd2"}],)"
        R"("others":0,"packets":600,"selector":{"at":0,"read":"u8"}})");
    EXPECT_EQ(json::to_text(stream_kinds_json(find_kinds({}))),
              R"({"kinds":[{"count":0,"value":null,"when":null}],"others":0,"packets":0,"selector":null})");
    // one packet, or a stream whose bytes never change: one kind, every payload of it
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const std::vector<SolveFrame> same(50, SolveFrame{0, bytes});
    const StreamKinds one = find_kinds(same);
    EXPECT_EQ(json::to_text(stream_kinds_json(one)),
              R"({"kinds":[{"count":50,"value":null,"when":null}],"others":0,"packets":50,"selector":null})");
    EXPECT_EQ(one.kind_of(std::vector<std::uint8_t>{9}), std::optional<std::size_t>(0));
}

// The demo fleet's recordings: the heart-rate strap's messages come in kinds by their flags (the
// 16-bit rate and the energy every tenth), the spin bike's by its opcode; every other one kind.
TEST(Kinds, TheDemoFleet) {
    const std::filesystem::path fleet = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "data" / "fleet";
    using R = KindSelector::Read;
    const std::map<std::string, std::pair<std::string, std::optional<KindSelector>>> expected = {
        {"heart-rate-strap.capture.jsonl", {"2a37", KindSelector{R::U8, 0}}},
        {"spin-bike.capture.jsonl", {"7c3e0002-2f41-4b8a-a6d2-915c0e7b3f58", KindSelector{R::U8, 0}}},
        {"power-meter.capture.jsonl", {"2a63", std::nullopt}},
        {"speed-cadence-sensor.capture.jsonl", {"2a5b", std::nullopt}},
        {"indoor-bike.capture.jsonl", {"2ad2", std::nullopt}},
        {"treadmill.capture.jsonl", {"2acd", std::nullopt}},
        {"rower.capture.jsonl", {"2ad1", std::nullopt}},
        {"vendor-trainer.capture.jsonl", {"5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10", std::nullopt}},
        {"bike-computer.capture.jsonl", {"adv", std::nullopt}},
    };
    for (const auto& [file, want] : expected) {
        auto lines = capture::read_capture(fleet / file);
        ASSERT_TRUE(lines) << lines.error();
        const std::vector<SourceFrame> owned = source_frames(*lines, want.first);
        ASSERT_GT(owned.size(), 500u) << file;
        std::vector<SolveFrame> frames;
        for (const SourceFrame& f : owned) frames.push_back(SolveFrame{f.t, f.payload});
        const StreamKinds found = find_kinds(frames);
        EXPECT_EQ(found.selector, want.second) << file << ": " << json::to_text(stream_kinds_json(found));
    }
}

// A value read on every packet jumps between kinds when it reads one kind's field and another kind's
// bytes; a value every kind carries alike, a value only one kind has, and any value of a stream of
// one kind do not. The words say what tells the kinds apart.
TEST(Kinds, AValueThatReadsEveryKindJumpsBetweenThem) {
    struct Case {
        const char* what;
        Stream stream;
        std::string expr;
        bool jumps;
        std::string words;
    };
    const std::string two_opcodes = "byte 0 says these are two kinds of message";
    const Case cases[] = {
        {"cadence beside speed's low byte", opcodes(), "u8[2]", true, two_opcodes},
        {"power beside speed's high byte and the resistance", opcodes(), "u16le[3]", true, two_opcodes},
        {"the opcode itself", opcodes(), "u8[0]", true, two_opcodes},
        {"a sequence number both kinds count on", opcodes(), "u8[1]", false, two_opcodes},
        {"cadence beside a count of the other page", pages(), "u8[6]", true, "byte 4 says these are three kinds of message"},
        {"a reading past the shorter kind's end", two_lengths(), "u16le[3]", false,
         "the packets' lengths say these are two kinds of message"},
        {"a stream of one kind", vendor_trainer(1), "u8[4]", false, ""},
    };
    for (const Case& c : cases) {
        const std::vector<SolveFrame> frames = c.stream.view();
        const StreamKinds kinds = find_kinds(frames);
        const auto expr = registry::compile_expr(c.expr, {});
        ASSERT_TRUE(expr) << c.what;
        std::vector<std::optional<double>> values;
        for (const SolveFrame& f : frames) values.push_back(expr->eval(f.payload, core::EMPTY_CONTEXT));
        EXPECT_EQ(jumps_between_kinds(kinds, frames, values), c.jumps) << c.what;
        EXPECT_EQ(kinds_words(kinds), c.words) << c.what;
    }
}

}  // namespace
}  // namespace movra::studio
