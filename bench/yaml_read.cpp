// Reading table texts: the YAML scan into nodes, the typed records on top, and a text whose
// aliases would expand without end, and a megabyte of nested brackets, which must be checked or
// refused quickly.

#include <benchmark/benchmark.h>

#include <string>

#include "registry/table_file.hpp"
#include "yaml/node.hpp"

namespace {

std::string table_text(int fields) {
    std::string text =
        "id: bike\nname: Bike\nreader: broadcast\nversion: 3\nstatus: experimental\n"
        "provenance: captured from the device\nverified_on: [Bike v1, Bike v2]\n"
        "match:\n  - manufacturer_id: 0x0D9B\n    min_length: 8\n  - name_prefix: BIKE\n"
        "stale_after_ms: 3000\nlayout:\n  start: 0\n  parts:\n    - {name: flags, type: u8}\n"
        "    - {name: speed, type: u16le}\nfields:\n";
    for (int i = 0; i < fields; ++i)
        text += "  field_" + std::to_string(i) + ":\n    value: u16le[" + std::to_string(i % 20) +
                "] / 10\n    only_when: flags & 1\n";
    return text;
}

void BM_TableSrc(benchmark::State& state) {
    const std::string text = table_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto table = movra::registry::TableSrc::deserialize(text);
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TableSrc)->Arg(4)->Arg(64)->Arg(1024);

void BM_NodesOnly(benchmark::State& state) {
    const std::string text = table_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = movra::yaml::load_document(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NodesOnly)->Arg(64)->Arg(1024);

void BM_AliasBombRefused(benchmark::State& state) {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 12; ++i) {
        std::string prev = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) text += (k ? ", " : "") + prev;
        text += "]\n";
    }
    for (auto _ : state) {
        auto doc = movra::yaml::load_document(text);
        if (doc) state.SkipWithError("the alias bomb was not refused");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_AliasBombRefused);

// A megabyte of text: nested flow brackets (refused at the first too deep) and brackets nested
// just under the limit, over and over (read whole).
void BM_MegabyteOfFlowBrackets(benchmark::State& state) {
    const std::size_t megabyte = 1024 * 1024;
    std::string text = "a: ";
    if (state.range(0) == 0) {
        text += std::string(megabyte, '[');
    } else {
        text += "[";
        const std::string deep = std::string(120, '[') + "x" + std::string(120, ']');
        while (text.size() < megabyte) text += deep + ", ";
        text += "x]\n";
    }
    for (auto _ : state) {
        auto doc = movra::yaml::load_document(text);
        if (static_cast<bool>(doc) != (state.range(0) == 1)) state.SkipWithError("unexpected outcome");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_MegabyteOfFlowBrackets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the nested brackets above cost: text of brackets nested `depth` deep, over and over, up to
// `bytes`. The YAML reader walks every open bracket at each token it reads, so the time per byte
// grows with the depth (a line over the depths at one length) and, at one depth, the time with
// the length (a line over the lengths); the depth limit bounds the first.
std::string nested_brackets(std::size_t depth, std::size_t bytes) {
    std::string text = "a: [";
    const std::string deep = std::string(depth, '[') + "x" + std::string(depth, ']');
    while (text.size() < bytes) text += deep + ", ";
    return text + "x]\n";
}

void read_brackets(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = movra::yaml::load_document(text);
        if (!doc) state.SkipWithError("the brackets were refused");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_FlowBracketsByDepth(benchmark::State& state) {
    read_brackets(state, nested_brackets(static_cast<std::size_t>(state.range(0)), 256 * 1024));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlowBracketsByDepth)->Arg(15)->Arg(30)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond)->Complexity();

void BM_FlowBracketsByLength(benchmark::State& state) {
    read_brackets(state, nested_brackets(120, static_cast<std::size_t>(state.range(0)) * 1024));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlowBracketsByLength)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
