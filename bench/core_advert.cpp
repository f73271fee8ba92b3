// Advertisements per second through the decoding core as the registry grows: one decoded by an
// eleven-field broadcast table that stands last in a bundle of 1, 100 or 800 tables of varied
// match rules, and one that no table claims.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/core.hpp"

namespace {

using namespace movra::core;

FieldDef def(std::string key, std::uint32_t id, FieldType type, std::uint8_t decimals) {
    return FieldDef{key, id, key, "u", type, decimals, -1e9, 1e9, SampleKind::Instantaneous, Tier::Stable};
}

Expr scaled(Expr e, double by) { return Expr::binary(BinaryOp::Mul, std::move(e), Expr::constant(by)); }

constexpr std::uint16_t BIKE_COMPANY = 0x0959;

// The bike: company 0x0959, at least 20 bytes, eleven fields over fixed positions.
Table bike() {
    Table t;
    t.id = "zz-bike";
    t.name = "Bike";
    t.reader = Reader::Broadcast;
    MatchRule rule;
    rule.manufacturer_id = BIKE_COMPANY;
    rule.min_length = 20;
    t.match = {rule};
    t.stale_after_ms = 5000;
    t.fields = {
        FieldMap{"f00", scaled(Expr::read(ByteReader::U16le, 0), 0.01), {}, {}},
        FieldMap{"f01", Expr::read(ByteReader::U8, 2), {}, {}},
        FieldMap{"f02", scaled(Expr::read(ByteReader::U16le, 3), 0.5), {}, {}},
        FieldMap{"f03", Expr::read(ByteReader::I16le, 5), {}, {}},
        FieldMap{"f04", Expr::read(ByteReader::U24le, 7), {}, {}},
        FieldMap{"f05", Expr::read(ByteReader::U8, 10), {}, {}},
        FieldMap{"f06", scaled(Expr::read(ByteReader::U16le, 11), 0.1), {}, {}},
        FieldMap{"f07", Expr::read(ByteReader::U16be, 13), {}, {}},
        FieldMap{"f08", Expr::binary(BinaryOp::BitAnd, Expr::read(ByteReader::U8, 15), Expr::constant(15)), {}, {}},
        FieldMap{"f09", Expr::read(ByteReader::U16le, 16), {}, {}},
        FieldMap{"f10", scaled(Expr::read(ByteReader::U16le, 18), 0.25), {}, {}},
    };
    return t;
}

// Table i of the others, one of four kinds: a name prefix alone, a company, a company and a
// name, or a notify table found by an advertised service.
Table other(int i) {
    Table t;
    t.id = fmt::format("t{:04}", i);
    t.name = fmt::format("Device {}", i);
    t.stale_after_ms = 5000;
    MatchRule rule;
    switch (i % 4) {
        case 0: rule.name_prefix = fmt::format("Sensor-{}", i); break;
        case 1: rule.manufacturer_id = static_cast<std::uint16_t>(0x1000 + i); break;
        case 2:
            rule.manufacturer_id = static_cast<std::uint16_t>(0x1000 + i);
            rule.name_prefix = fmt::format("Kit {}", i);
            rule.when = Expr::binary(BinaryOp::Eq, Expr::read(ByteReader::U8, 0), Expr::constant(1));
            break;
        case 3: rule.service = fmt::format("{:08x}-0000-1000-8000-00805f9b34fb", 0xfe00 + i); break;
    }
    t.reader = i % 4 == 3 ? Reader::Notify : Reader::Broadcast;
    if (i % 4 == 3) t.notify = Notify{*rule.service, "2a63", 0};
    t.match = {rule};
    t.fields = {FieldMap{"f00", Expr::read(ByteReader::U16le, 0), {}, {}},
                FieldMap{"f01", Expr::read(ByteReader::U8, 2), {}, {}}};
    return t;
}

Core core_of(int tables) {
    Bundle b;
    for (int f = 0; f < 11; ++f)
        b.fields.push_back(def(fmt::format("f{:02}", f), static_cast<std::uint32_t>(f + 1),
                               f % 3 == 0 ? FieldType::Decimal : FieldType::Int, f % 3 == 0 ? 2 : 0));
    for (int i = 0; i + 1 < tables; ++i) b.tables.push_back(other(i));
    b.tables.push_back(bike());
    auto built = Core::create(std::move(b));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        std::abort();
    }
    return std::move(*built);
}

AdvertInput bike_advert() {
    AdvertInput a;
    a.device_id = "c4:7c:8d:6a:11:02";
    a.mfr = {0x59, 0x09};
    for (std::uint8_t b = 0; b < 20; ++b) a.mfr.push_back(static_cast<std::uint8_t>(b * 7 + 3));
    a.name = "Bike 1234";
    a.rssi = -61;
    return a;
}

// A phone: another company's data and a name that no prefix takes.
AdvertInput phone_advert() {
    AdvertInput a;
    a.device_id = "5e:11:0a:2b:c0:ff";
    a.mfr = {0x4c, 0x00, 0x10, 0x05, 0x0b, 0x1c, 0x7e, 0x2d, 0x90};
    a.name = "Phone";
    a.rssi = -80;
    return a;
}

// Decodes the bike's advertisement over and over, into a new event list each time or into one
// list that the owner keeps.
void decoded(benchmark::State& state, bool kept_list) {
    Core core = core_of(static_cast<int>(state.range(0)));
    AdvertInput advert = bike_advert();
    Events events;
    std::size_t fields = 0;
    for (auto _ : state) {
        ++advert.t;
        if (kept_list)
            core.on_advertisement(advert, events);
        else
            events = core.on_advertisement(advert);
        fields += std::get<CoreEvent::Values>(events.back().event).fields.size();
        benchmark::DoNotOptimize(events);
    }
    if (fields != 11 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("not every field decoded");
    state.SetItemsProcessed(state.iterations());
}

void BM_AdvertDecoded(benchmark::State& state) { decoded(state, false); }
BENCHMARK(BM_AdvertDecoded)->Arg(1)->Arg(100)->Arg(800);

void BM_AdvertDecodedIntoOneList(benchmark::State& state) { decoded(state, true); }
BENCHMARK(BM_AdvertDecodedIntoOneList)->Arg(1)->Arg(100)->Arg(800);

void unclaimed(benchmark::State& state, const AdvertInput& heard) {
    Core core = core_of(static_cast<int>(state.range(0)));
    AdvertInput advert = heard;
    for (auto _ : state) {
        ++advert.t;
        Events events = core.on_advertisement(advert);
        if (!events.empty()) state.SkipWithError("a table claimed the phone");
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AdvertUnclaimed(benchmark::State& state) { unclaimed(state, phone_advert()); }
BENCHMARK(BM_AdvertUnclaimed)->Arg(1)->Arg(100)->Arg(800);

// The same phone advertising two services that no table asks for, one of them in 128 bits.
void BM_AdvertUnclaimedWithServices(benchmark::State& state) {
    AdvertInput advert = phone_advert();
    advert.services = {"0000180F-0000-1000-8000-00805F9B34FB", "d0611e78-bbb4-4591-a5f8-487910ae4366"};
    unclaimed(state, advert);
}
BENCHMARK(BM_AdvertUnclaimedWithServices)->Arg(1)->Arg(100)->Arg(800);

}  // namespace
