// The registry evidence check as the registry grows: 100, 200, 400 and 800 broadcast tables, each
// with five test vectors. The time per check should grow with the tables, not with their square.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "registry/evidence.hpp"
#include "support/registry_dir.hpp"

namespace {

using namespace movra;

// Table i: company 0x1000 + i, power and cadence at fixed positions, under a condition.
std::string table_text(int i) {
    return fmt::format(
        "id: t{0:04}\nname: Bike {0}\nreader: broadcast\nversion: 1\nstatus: experimental\n"
        "provenance: measured on the bench\nverified_on:\n  - Bike {0} fw 1.0\nmatch:\n"
        "  - manufacturer_id: {1}\n    min_length: 3\nonly_when: u8[0] != 255\nstale_after_ms: 5000\n"
        "fields:\n  power: u16le[0]\n  cadence: u8[2] * 0.5\n",
        i, 0x1000 + i);
}

// Five advertisements of table i: three that decode, one with too little data, one it passes over.
std::string vectors_text(int i) {
    const std::string company = fmt::format("{:02x}{:02x}", (0x1000 + i) & 0xff, (0x1000 + i) >> 8);
    std::string text;
    for (int v = 0; v < 3; ++v)
        text += fmt::format(
            "- name: ride {1}\n  manufacturer_data: '{0} {2:02x}00 a0'\n"
            "  expect: {{source_id: 't{3:04}:vector', fields: {{power: {2}, cadence: 80}}}}\n",
            company, v, 100 + v, i);
    text += fmt::format("- name: short\n  manufacturer_data: '{} 01'\n  expect: none\n", company);
    text += fmt::format("- name: off\n  device_name: Bike\n  manufacturer_data: '{} ff00 00'\n  expect: none\n", company);
    return text;
}

std::unique_ptr<test::RegistryDir> registry_of(int tables) {
    auto dir = std::make_unique<test::RegistryDir>();
    dir->field({});
    dir->field({.id = 2, .key = "cadence", .name = "Cadence", .unit = "rpm", .type = "decimal", .decimals = "1",
                .max = "250"});
    for (int i = 0; i < tables; ++i) {
        dir->table(fmt::format("t{:04}", i), table_text(i));
        dir->write(fmt::format("tables/t{:04}.vectors.yaml", i), vectors_text(i));
    }
    return dir;
}

void BM_EvidenceVectors(benchmark::State& state) {
    const int tables = static_cast<int>(state.range(0));
    const auto dir = registry_of(tables);
    for (auto _ : state) {
        registry::EvidenceReport report = registry::check_registry_evidence(dir->root());
        if (!report.problems.empty()) state.SkipWithError(report.problems.front().c_str());
        benchmark::DoNotOptimize(report);
    }
    state.counters["tables"] = tables;
    state.SetItemsProcessed(state.iterations() * tables * 5);
}
BENCHMARK(BM_EvidenceVectors)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

}  // namespace
