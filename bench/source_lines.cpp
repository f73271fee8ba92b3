// What a line recorded into a long source costs under the studio lock when a reader holds the
// lines: the page asks for the capture every second while it records, and each answer shares the
// lines, so the first line recorded after it pays whatever sharing costs the writer.
//   BM_LineAfterShare/<lines>  one share taken and let go, then one line appended (timed): the
//                              time is what each second of such a recording spends under the lock
//   BM_LineUnshared/<lines>    one line appended with no reader, for comparison

#include <benchmark/benchmark.h>

#include <string>

#include "capture/line.hpp"
#include "studio/state/source_lines.hpp"

namespace {

using namespace movra;

// A source of `count` adverts of a bike: 22 bytes after the company id, a name and a signal.
studio::SourceLines long_source(std::int64_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    studio::SourceLines::Lines lines;
    lines.reserve(static_cast<std::size_t>(count) + 1);
    lines.emplace_back(capture::Header{});
    for (std::int64_t n = 0; n < count; ++n) {
        capture::Packet packet;
        packet.t = static_cast<std::uint64_t>(n) * 50;
        packet.kind = capture::PacketKind::Adv;
        packet.name = "Bike";
        packet.rssi = -60;
        std::string mfr = "5900";
        for (int b = 0; b < 22; ++b) {
            const auto v = static_cast<unsigned>(n * (b + 1) + b);
            mfr += digits[(v >> 4) & 0xf];
            mfr += digits[v & 0xf];
        }
        packet.mfr = std::move(mfr);
        lines.emplace_back(std::move(packet));
    }
    studio::SourceLines source;
    source = std::move(lines);
    return source;
}

capture::Line advert(std::uint64_t t) {
    capture::Packet packet;
    packet.t = t;
    packet.kind = capture::PacketKind::Adv;
    packet.mfr = "590001020304050607080910111213141516171819202122";
    return packet;
}

void BM_LineAfterShare(benchmark::State& state) {
    studio::SourceLines source = long_source(state.range(0));
    std::uint64_t t = static_cast<std::uint64_t>(state.range(0)) * 50;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // A reader (the capture's answer) holds the lines while the next line comes.
            auto shared = source.share();
            benchmark::DoNotOptimize(shared);
            state.ResumeTiming();
            source.push_back(advert(++t));
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(source.size());
}
BENCHMARK(BM_LineAfterShare)->Arg(60000)->Arg(600000)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LineUnshared(benchmark::State& state) {
    studio::SourceLines source = long_source(state.range(0));
    std::uint64_t t = static_cast<std::uint64_t>(state.range(0)) * 50;
    for (auto _ : state) source.push_back(advert(++t));
}
BENCHMARK(BM_LineUnshared)->Arg(600000)->Unit(benchmark::kMicrosecond);

}  // namespace
