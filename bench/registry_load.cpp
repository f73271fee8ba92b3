// Loading a whole registry from disk: 200 field files and 500 table files (broadcast and notify,
// with layouts, conditions and rates), read, checked, compiled and handed to the decoding core.

#include <benchmark/benchmark.h>

#include "registry/load.hpp"
#include "shared/generated_registry.hpp"

namespace {

using movra::bench::FIELDS;
using movra::bench::TABLES;

void BM_LoadRegistry(benchmark::State& state) {
    movra::test::RegistryDir registry;
    movra::bench::write_generated_registry(registry);
    auto first = movra::registry::load_registry(registry.root());
    if (!first || first->bundle.tables.size() != TABLES || first->bundle.fields.size() != FIELDS) {
        state.SkipWithError(first ? "wrong counts" : first.error().front().c_str());
        return;
    }
    for (auto _ : state) {
        auto loaded = movra::registry::load_registry(registry.root());
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * (FIELDS + TABLES));
}
BENCHMARK(BM_LoadRegistry)->Unit(benchmark::kMillisecond);

}  // namespace
