// Loading a whole registry from disk: 200 field files and 500 table files (broadcast and notify,
// with layouts, conditions and rates), read, checked, compiled and handed to the decoding core.
// Beside it, the floors the load builds on: reading the same files and nothing else, and
// libyaml's event parse of their texts with nothing made of the events.

#include <benchmark/benchmark.h>

#include <yaml.h>

#include <string>
#include <vector>

#include "registry/load.hpp"
#include "shared/generated_registry.hpp"
#include "support/registry_dir.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace {

using movra::bench::FIELDS;
using movra::bench::TABLES;
using movra::bench::field_text;
using movra::bench::table_text;

void fill(const movra::test::RegistryDir& registry) { movra::bench::write_generated_registry(registry); }

void BM_LoadRegistry(benchmark::State& state) {
    movra::test::RegistryDir registry;
    fill(registry);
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
// Wall time: the load may read and compile files on threads of its own.
BENCHMARK(BM_LoadRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both folders listed and every file read whole, as the plain library calls do it.
void BM_ReadFilesOnly(benchmark::State& state) {
    movra::test::RegistryDir registry;
    fill(registry);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const char* folder : {"fields", "tables"}) {
            auto entries = movra::os::list_folder(registry.root() / folder);
            if (!entries) {
                state.SkipWithError(entries.error().c_str());
                return;
            }
            for (const auto& path : *entries) {
                auto text = movra::os::read_file(path);
                if (text) bytes += text->size();
            }
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * (FIELDS + TABLES));
}
BENCHMARK(BM_ReadFilesOnly)->Unit(benchmark::kMillisecond);

// libyaml's events for every text, already in memory, each event dropped at once.
void BM_EventsOnly(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int i = 0; i < FIELDS; ++i) texts.push_back(field_text(i));
    for (int t = 0; t < TABLES; ++t) texts.push_back(table_text(t));
    for (auto _ : state) {
        std::size_t events = 0;
        for (const std::string& text : texts) {
            yaml_parser_t parser;
            yaml_parser_initialize(&parser);
            yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
            for (;;) {
                yaml_event_t event;
                if (!yaml_parser_parse(&parser, &event)) break;
                const bool end = event.type == YAML_STREAM_END_EVENT;
                yaml_event_delete(&event);
                ++events;
                if (end) break;
            }
            yaml_parser_delete(&parser);
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations() * (FIELDS + TABLES));
}
BENCHMARK(BM_EventsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
