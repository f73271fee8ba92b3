// Loading a whole registry from disk: 200 field files and 500 table files (broadcast and notify,
// with layouts, conditions and rates), read, checked, compiled and handed to the decoding core.
// Beside it, the floors the load builds on: reading the same files and nothing else, and
// libyaml's event parse of their texts with nothing made of the events.

#include <benchmark/benchmark.h>

#include <yaml.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "registry/load.hpp"
#include "support/registry_dir.hpp"
#include "text/file.hpp"

namespace {

constexpr int FIELDS = 200;
constexpr int TABLES = 500;

std::string field_text(int i) {
    return fmt::format(
        "id: {}\nkey: f{:03}\nname: Field {}\nunit: W\ntype: {}\ndecimals: {}\nmin: 0\nmax: 100000\n"
        "kind: instantaneous\ntier: experimental\ntolerance: {{abs: 1, pct: 2}}\ndescription: Field number {}.\n",
        i + 1, i, i, i % 2 ? "decimal" : "int", i % 2, i);
}

std::string table_text(int t) {
    const bool notify = t % 3 == 0;
    std::string text = fmt::format(
        "id: table-{:03}\nname: Device {}\nreader: {}\nversion: 2\nstatus: {}\nprovenance: measured on the bench\n"
        "verified_on:\n  - Device {} firmware 1.0\n",
        t, t, notify ? "notify" : "broadcast", t % 7 ? "experimental" : "draft", t);
    if (notify) {
        text += fmt::format(
            "match:\n  - name_prefix: Device {}\n  - service: '1826'\nnotify:\n  service: '1826'\n"
            "  characteristic: 2ad2\n  min_length: 4\n"
            "start:\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['00', '07 01']\n",
            t);
    } else {
        text += fmt::format(
            "match:\n  - manufacturer_id: {}\n    min_length: 8\n    when: u8[0] & 0x10 == 0x10\n"
            "only_when: u16le[1] != 0xFFFF\ninstance:\n  label: Unit\n  value: u8[7] >> 4\n",
            t + 1);
    }
    text +=
        "stale_after_ms: 5000\nlayout:\n  start: 2\n  parts:\n"
        "    - {name: flags, type: u8}\n    - {name: power, type: i16le}\n"
        "    - {name: crank_time, type: u16le, when: 'u8[2] & 1'}\n    - {name: revs, type: u16le}\n"
        "    - {name: level, type: u8}\n";
    const int a = (t * 4) % FIELDS;
    text += fmt::format(
        "fields:\n  f{:03}: power\n  f{:03}:\n    value: rate * 60\n    rate:\n      count: revs\n"
        "      time: crank_time\n      count_wrap: 65536\n      time_wrap: 65536\n      time_unit: 1/1024\n"
        "  f{:03}:\n    value: (level & 0x0F) * 0.5 + 1\n    only_when: flags & 2 == 2\n"
        "  f{:03}: 'flags & 4 ? u16le[2] / 10 : -u8[3]'\n",
        a, (a + 1) % FIELDS, (a + 2) % FIELDS, (a + 3) % FIELDS);
    return text;
}

void fill(const movra::test::RegistryDir& registry) {
    for (int i = 0; i < FIELDS; ++i) registry.write(fmt::format("fields/f{:03}.yaml", i), field_text(i));
    for (int t = 0; t < TABLES; ++t) registry.table(fmt::format("table-{:03}", t), table_text(t));
}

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
            auto entries = movra::text::list_folder(registry.root() / folder);
            if (!entries) {
                state.SkipWithError(entries.error().c_str());
                return;
            }
            for (const auto& path : *entries) {
                auto text = movra::text::read_file(path);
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
