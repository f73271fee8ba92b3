// The solver over one stream of an hour-long and an eight-hour recording: 4 notifications a
// second of 20-byte indoor-bike frames, 10 noted keys with 30 notes each; and over the hour made
// two kinds of message that take turns, whose keys are solved again within each kind.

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

void BM_SolveTwoKinds(benchmark::State& state) {
    movra::bench::BikeRecording r = movra::bench::bike_recording(1);
    movra::bench::make_two_kinds(r);
    std::size_t split = 0;
    for (auto _ : state) {
        SolveReply reply = solve("2ad2", r.frames, r.notes, r.facts);
        split = 0;
        for (const auto& [key, answer] : reply.fields) split += answer.kind ? 1 : 0;
        benchmark::DoNotOptimize(reply);
    }
    state.counters["frames"] = static_cast<double>(r.frames.size());
    state.counters["keys_by_kind"] = static_cast<double>(split);
}
BENCHMARK(BM_SolveTwoKinds)->Unit(benchmark::kMillisecond);

}  // namespace
