// The solver over one stream of an hour-long and an eight-hour recording: 4 notifications a
// second of 20-byte indoor-bike frames, 10 noted keys with 30 notes each.

#include <benchmark/benchmark.h>

#include "shared/bike_recording.hpp"
#include "studio/workbench/solve.hpp"

namespace {

using namespace movra::studio;

void BM_Solve(benchmark::State& state) {
    const movra::bench::BikeRecording r = movra::bench::bike_recording(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        SolveReply reply = solve("2ad2", r.frames, r.notes, r.facts);
        benchmark::DoNotOptimize(reply);
    }
    state.counters["frames"] = static_cast<double>(r.frames.size());
}
BENCHMARK(BM_Solve)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
