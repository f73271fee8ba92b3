// Notifications per second through the decoding core, for an indoor-bike data frame (a flags
// word, eight conditional parts, eight fields), beside a hand-written decoder of the same frame.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "core/core.hpp"
#include "core/drive.hpp"

namespace {

using namespace movra::core;

// flags 0x00fe: speed (bit 0 clear) and the seven parts of bits 1 to 7 all present.
const std::vector<std::uint8_t> frame = {
    0xfe, 0x00,        // flags
    0xc4, 0x09,        // speed 25.00 km/h
    0xb0, 0x09,        // average speed
    0xa4, 0x00,        // cadence 82.0 rpm
    0xa0, 0x00,        // average cadence
    0x10, 0x27, 0x00,  // total distance 10000 m
    0x05, 0x00,        // resistance level
    0x96, 0x00,        // power 150 W
    0x8c, 0x00,        // average power
};

// The key is passed in two positions, the unit is "u" and the lower bound -1e9; only the type,
// decimals and upper bound differ between the eight fields.
FieldDef def(const char* key, std::uint32_t id, FieldType type, std::uint8_t decimals, double max) {
    return FieldDef{key, id, key, "u", type, decimals, -1e9, max, SampleKind::Instantaneous, Tier::Stable};
}

// True when the given bit of the little-endian flags word at byte 0 is clear; for bit 0 of 0x00fe,
// 0xfe & 1 is 0, so speed is present.
Expr flag_clear(int bit) {
    return Expr::binary(BinaryOp::Eq,
                        Expr::binary(BinaryOp::BitAnd, Expr::read(ByteReader::U16le, 0), Expr::constant(1 << bit)),
                        Expr::constant(0));
}
// Yields the masked bit itself: 0 when clear, 1 << bit when set, e.g. 0x40 for bit 6 of 0x00fe.
Expr flag_set(int bit) {
    return Expr::binary(BinaryOp::BitAnd, Expr::read(ByteReader::U16le, 0), Expr::constant(1 << bit));
}
// Scales the decoded part with index `part` in layout order; for speed, part 1 is 0x09c4 = 2500,
// times 0.01 gives 25.00.
Expr scaled(std::uint64_t part, double by) {
    return Expr::binary(BinaryOp::Mul, Expr::part(part), Expr::constant(by));
}

// One notify table whose layout reads the flags word and eight parts each gated on a flag bit; its
// fields refer to parts by index and share their keys with the bundle's eight field definitions.
Bundle indoor_bike() {
    Table t;
    t.id = "indoor-bike";
    t.name = "Indoor bike";
    t.reader = Reader::Notify;
    t.version = 1;
    MatchRule rule;
    rule.service = "1826";
    t.match = {rule};
    t.notify = Notify{"1826", "2ad2", 2};
    t.stale_after_ms = 5000;
    Layout l;
    l.start = 0;
    // The order here fixes the part indices that Expr::part uses: flags is 0, speed 1, through
    // average_power 8. With every part present the sizes add to 2 + 4·2 + 3 + 3·2 = 19 bytes, the
    // length of the frame.
    l.parts = {
        LayoutPart{"flags", PartType::U16le, std::nullopt, false},
        LayoutPart{"speed", PartType::U16le, flag_clear(0), false},
        LayoutPart{"average_speed", PartType::U16le, flag_set(1), false},
        LayoutPart{"cadence", PartType::U16le, flag_set(2), false},
        LayoutPart{"average_cadence", PartType::U16le, flag_set(3), false},
        LayoutPart{"total_distance", PartType::U24le, flag_set(4), false},
        LayoutPart{"resistance_level", PartType::I16le, flag_set(5), false},
        LayoutPart{"power", PartType::I16le, flag_set(6), false},
        LayoutPart{"average_power", PartType::I16le, flag_set(7), false},
    };
    t.layout = l;
    t.fields = {
        FieldMap{"speed", scaled(1, 0.01), {}, {}},         FieldMap{"average_speed", scaled(2, 0.01), {}, {}},
        FieldMap{"cadence", scaled(3, 0.5), {}, {}},        FieldMap{"average_cadence", scaled(4, 0.5), {}, {}},
        FieldMap{"total_distance", Expr::part(5), {}, {}},  FieldMap{"resistance_level", Expr::part(6), {}, {}},
        FieldMap{"power", Expr::part(7), {}, {}},           FieldMap{"average_power", Expr::part(8), {}, {}},
    };
    Bundle b;
    // Decimals and scale agree: cadence 0x00a4 = 164 times 0.5 is 82.0, one decimal, under the
    // maximum of 250.
    b.fields = {
        def("speed", 1, FieldType::Decimal, 2, 100),         def("average_speed", 2, FieldType::Decimal, 2, 100),
        def("cadence", 3, FieldType::Decimal, 1, 250),       def("average_cadence", 4, FieldType::Decimal, 1, 250),
        def("total_distance", 5, FieldType::Int, 0, 1e9),    def("resistance_level", 6, FieldType::Int, 0, 1000),
        def("power", 7, FieldType::Int, 0, 4000),            def("average_power", 8, FieldType::Int, 0, 4000),
    };
    b.tables = {t};
    b.version = 1;
    return b;
}

// A core connected to the bike "live".
Core bike_core() {
    auto built = Core::create(indoor_bike());
    // A bundle the core rejects ends the process with its error, so no benchmark runs on a core
    // that was never built.
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        std::abort();
    }
    Core core = std::move(*built);
    // Registers the device as "live" with service "1826", the service the table's match rule names
    // and the id that every on_notify call below passes.
    drive_connected(core, ConnectedDevice{"live", {"1826"}, "Bike", 0});
    return core;
}

void BM_CoreOnNotify(benchmark::State& state) {
    Core core = bike_core();
    std::uint64_t t = 0;
    std::size_t fields = 0;
    for (auto _ : state) {
        // The time grows each iteration, so no two notifications share a time stamp.
        Events events = core.on_notify("live", "2ad2", frame, ++t);
        // std::get throws if the first event is not a Values event, so a frame that decodes to
        // anything else ends the run.
        fields += std::get<CoreEvent::Values>(events.front().event).fields.size();
        benchmark::DoNotOptimize(events);
    }
    // A decode that yields fewer than eight fields is reported as an error instead of as a fast
    // time.
    if (fields != 8 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("not every field decoded");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreOnNotify);

// The same, by an owner that keeps one event list for every notification (as a capture replay does).
void BM_CoreOnNotifyIntoOneList(benchmark::State& state) {
    Core core = bike_core();
    Events events;
    std::uint64_t t = 0;
    std::size_t fields = 0;
    for (auto _ : state) {
        // This overload writes into the caller's list, which lives across iterations.
        core.on_notify("live", "2ad2", frame, ++t, events);
        fields += std::get<CoreEvent::Values>(events.front().event).fields.size();
        benchmark::DoNotOptimize(events);
    }
    if (fields != 8 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("not every field decoded");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CoreOnNotifyIntoOneList);

// The same frame decoded by hand: the floor that a generic decoder is measured against.
struct IndoorBike {
    double speed = 0, average_speed = 0, cadence = 0, average_cadence = 0;
    std::int64_t total_distance = 0, resistance_level = 0, power = 0, average_power = 0;
    // One bit per part taken, the bit value passed to take; flags pass 0 and set none.
    std::uint8_t present = 0;
};

IndoorBike decode_by_hand(const std::vector<std::uint8_t>& p) {
    IndoorBike out;
    std::size_t at = 0;
    // Reads `n` bytes little-endian at the running offset when the flag says the part is there.
    auto take = [&](bool present, std::size_t n, std::uint8_t bit, std::uint32_t& v) {
        if (!present || at + n > p.size()) return false;
        v = 0;
        // Builds the value from the highest byte down: 0x10, 0x27, 0x00 becomes 0x002710 = 10000.
        for (std::size_t i = n; i-- > 0;) v = v << 8 | p[at + i];
        at += n;
        out.present |= bit;
        return true;
    };
    std::uint32_t flags = 0;
    std::uint32_t v = 0;
    // A frame shorter than the two flag bytes gives all zeros.
    if (!take(true, 2, 0, flags)) return out;
    // Speed is inverted: present when flag bit 0 is clear, as flag_clear(0) says for the table.
    if (take(!(flags & 1), 2, 1, v)) out.speed = v * 0.01;
    if (take(flags & 2, 2, 2, v)) out.average_speed = v * 0.01;
    if (take(flags & 4, 2, 4, v)) out.cadence = v * 0.5;
    if (take(flags & 8, 2, 8, v)) out.average_cadence = v * 0.5;
    if (take(flags & 16, 3, 16, v)) out.total_distance = v;
    // The cast makes the signed parts negative past 0x7fff: 0xffff becomes -1.
    if (take(flags & 32, 2, 32, v)) out.resistance_level = static_cast<std::int16_t>(v);
    if (take(flags & 64, 2, 64, v)) out.power = static_cast<std::int16_t>(v);
    if (take(flags & 128, 2, 128, v)) out.average_power = static_cast<std::int16_t>(v);
    return out;
}

void BM_HandWrittenDecoder(benchmark::State& state) {
    for (auto _ : state) {
        IndoorBike v = decode_by_hand(frame);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenDecoder);

}  // namespace
