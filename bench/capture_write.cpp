// Writing capture lines whose maps are large: a note with many values and a packet with many
// service data entries. The time should grow linearly with the entries.

#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "capture/line.hpp"

namespace {

using namespace movra;

void write_line(benchmark::State& state, const capture::Line& line) {
    std::string text;
    for (auto _ : state) {
        text.clear();
        capture::line_to_json_vec(text, line);
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_WriteNoteValues(benchmark::State& state) {
    capture::Note note{1000, "many values", {}};
    for (std::int64_t i = 0; i < state.range(0); ++i)
        // Every entry the same length at every size (a key of 7 characters, a value of 8), so
        // that the sizes differ only in the number of entries and the fit over them means that.
        note.values.emplace(fmt::format("v{:06}", i), 100000.5 + static_cast<double>(i));
    write_line(state, note);
}

void BM_WritePacketServiceData(benchmark::State& state) {
    capture::Packet packet;
    packet.t = 1000;
    for (std::int64_t i = 0; i < state.range(0); ++i) packet.service_data.emplace(fmt::format("{:08x}", i), "00ff");
    write_line(state, packet);
}

void entries(benchmark::internal::Benchmark* b) {
    b->Arg(5000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}
BENCHMARK(BM_WriteNoteValues)->Apply(entries);
BENCHMARK(BM_WritePacketServiceData)->Apply(entries);

}  // namespace
