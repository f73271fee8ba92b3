// Writing capture lines whose maps are large: a note with many values and a packet with many
// service data entries. The time should grow linearly with the entries.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "capture/line.hpp"

namespace {

using namespace movra;

void BM_WriteNoteValues(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    capture::Note note{1000, "many values", {}};
    for (std::size_t i = 0; i < n; ++i) note.values.emplace(fmt::format("v{:06}", i), static_cast<double>(i));
    std::string text;
    for (auto _ : state) {
        text.clear();
        capture::line_to_json_vec(text, note);
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WriteNoteValues)->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_WritePacketServiceData(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    capture::Packet packet;
    packet.t = 1000;
    for (std::size_t i = 0; i < n; ++i) packet.service_data.emplace(fmt::format("{:08x}", i), "00ff");
    std::string text;
    for (auto _ : state) {
        text.clear();
        capture::line_to_json_vec(text, packet);
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_WritePacketServiceData)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
