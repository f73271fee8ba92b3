// Refusing a table whose layout has far too many parts: the cost should grow with the text, not
// with the square of the parts. Parts per second are reported beside the time: the work per part
// is the same at every size (the same instructions per part, under callgrind), while the time of
// the largest sizes also pays for memory that no longer fits the caches.

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "registry/compile.hpp"

namespace {

using namespace movra;

std::string table_text(std::size_t parts) {
    std::string text =
        "id: bike\nname: Bike\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: bench\n"
        "verified_on:\n  - Bike fw 1\nmatch:\n  - manufacturer_id: 1\nstale_after_ms: 5000\n"
        "layout:\n  start: 0\n  parts:\n";
    for (std::size_t i = 0; i < parts; ++i) text += fmt::format("    - {{name: p{}, type: u8}}\n", i);
    return text + "fields:\n  power: p0\n";
}

void BM_RefuseLongLayout(benchmark::State& state) {
    const std::string text = table_text(static_cast<std::size_t>(state.range(0)));
    const std::set<std::string> keys{"power"};
    for (auto _ : state) {
        std::vector<std::string> problems;
        std::set<std::string> drafts;
        auto table = registry::compile_table(text, "tables/bike.yaml", "bike", keys, problems, drafts);
        if (table || problems.empty()) {
            state.SkipWithError("the layout was not refused");
            return;
        }
        benchmark::DoNotOptimize(problems);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RefuseLongLayout)->RangeMultiplier(10)->Range(500, 50000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
