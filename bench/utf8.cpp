/*
 * Measures UTF-8 to Westring decoding, into a reused string and into a new one per name, and
 * encoding back, all over one shared name list so that the three rates can be compared.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/name_list.h"
#include "foundation/westring.h"

namespace {

constexpr int kNames = 100000;

// Built on the first call, which each benchmark makes before its timed loop, so making the list is
// never timed; the reference stays valid until exit.
const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = MakeNameList(kNames);
    return names;
}

int64_t TotalBytes() {
    int64_t bytes = 0;
    for (const std::string& name : Names()) bytes += static_cast<int64_t>(name.size());
    return bytes;
}

void BM_DecodeUtf8(benchmark::State& state) {
    const std::vector<std::string>& names = Names();
    // Declared outside the loop: each decode overwrites the same object, so no construction or
    // destruction is timed per name.
    Westring decoded;
    for (auto _ : state) {
        for (const std::string& name : names) {
            decoded.DecodeUtf8(name.c_str());
            benchmark::DoNotOptimize(decoded.Data());
        }
    }
    // Counts names, not passes: 10 iterations over 100,000 names give 1,000,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

// As names are decoded in practice: a new string for each.
void BM_ConstructFromUtf8(benchmark::State& state) {
    const std::vector<std::string>& names = Names();
    for (auto _ : state) {
        for (const std::string& name : names) {
            Westring decoded(name.c_str());
            benchmark::DoNotOptimize(decoded.Data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

void BM_EncodeUtf8(benchmark::State& state) {
    // Decoded before the loop so that only ToUtf8 and the result's lifetime are timed.
    std::vector<Westring> wide;
    for (const std::string& name : Names()) wide.emplace_back(name.c_str());
    for (auto _ : state) {
        for (const Westring& name : wide) {
            Estring encoded = name.ToUtf8();
            benchmark::DoNotOptimize(encoded.Data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(wide.size()));
    // Counts UTF-8 bytes, not the wide input's size, to match the decoding benchmarks.
    state.SetBytesProcessed(state.iterations() * TotalBytes());
}

}  // namespace

BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructFromUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeUtf8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
