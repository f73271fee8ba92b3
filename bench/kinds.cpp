// Finding the kinds of message of the solver's benchmark recording (one kind: its flags constant,
// beside measured, counting, slowly changing and random bytes), an hour and eight hours long; and of
// an hour of a stream of two kinds that take turns.

#include <benchmark/benchmark.h>

#include "shared/bike_recording.hpp"
#include "studio/workbench/kinds.hpp"

namespace {

using namespace movra::studio;

void BM_FindKinds(benchmark::State& state) {
    const movra::bench::BikeRecording r = movra::bench::bike_recording(static_cast<std::uint64_t>(state.range(0)));
    for (auto _ : state) {
        StreamKinds kinds = find_kinds(r.frames);
        benchmark::DoNotOptimize(kinds);
    }
    state.counters["frames"] = static_cast<double>(r.frames.size());
}
BENCHMARK(BM_FindKinds)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The same frames with byte 0 an opcode that takes turns, and the second kind's bytes 2 to 8 of
// another layout (the first kind's read backwards).
void BM_FindTwoKinds(benchmark::State& state) {
    movra::bench::BikeRecording r = movra::bench::bike_recording(1);
    movra::bench::make_two_kinds(r);
    for (auto _ : state) {
        StreamKinds kinds = find_kinds(r.frames);
        benchmark::DoNotOptimize(kinds);
    }
    state.counters["frames"] = static_cast<double>(r.frames.size());
}
BENCHMARK(BM_FindTwoKinds)->Unit(benchmark::kMillisecond);

}  // namespace
