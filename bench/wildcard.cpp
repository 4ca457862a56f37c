/*
 * Times WildcardMatch over one list of generated names, in narrow and in Westring form, and on a
 * single long text that cannot match. The argument of the two list benchmarks is an index into the
 * pattern table. Their lists are built on first use, before the timed loop starts, and then shared
 * by later runs.
 */
#include "foundation/wildcard.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/name_list.h"
#include "foundation/westring.h"

namespace {

constexpr int kNames = 100000;

const char* const kPatterns[] = {"*",       "*.txt",        "*.{c,h,cpp}",     "[a-m]*",
                                 "*a*e*.?", "*_final*.bak", "report*[0-9].t?t"};

const std::vector<std::string>& NarrowNames() {
    static const std::vector<std::string> names = MakeNameList(kNames);
    return names;
}

const std::vector<Westring>& WideNames() {
    static const std::vector<Westring> names = [] {
        std::vector<Westring> wide;
        // Converted from the narrow list in the same order, so both benchmarks match the same
        // names.
        for (const std::string& name : NarrowNames()) wide.emplace_back(name.c_str());
        return wide;
    }();
    return names;
}

void BM_WildcardNarrow(benchmark::State& state) {
    const char* pattern = kPatterns[state.range(0)];
    const std::vector<std::string>& names = NarrowNames();
    long matches = 0;
    for (auto _ : state) {
        for (const std::string& name : names) matches += WildcardMatch(pattern, name.c_str());
    }
    benchmark::DoNotOptimize(matches);
    state.SetLabel(pattern);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    // The sum covers all iterations, so it is divided back to one pass: 3 iterations with 500
    // matches each report 500.
    state.counters["matched"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

void BM_WildcardWide(benchmark::State& state) {
    // Converted once here, so that the loop times matching alone.
    Westring pattern(kPatterns[state.range(0)]);
    const std::vector<Westring>& names = WideNames();
    long matches = 0;
    for (auto _ : state) {
        for (const Westring& name : names) matches += WildcardMatch(pattern.Data(), name.Data());
    }
    benchmark::DoNotOptimize(matches);
    state.SetLabel(kPatterns[state.range(0)]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["matched"] = static_cast<double>(matches) / static_cast<double>(state.iterations());
}

void BM_WildcardManyStars(benchmark::State& state) {
    std::wstring as(10000, L'a');
    // The text holds no b, so the match must fail; a matcher that backtracks into every star would
    // try a vast number of splits.
    for (auto _ : state) benchmark::DoNotOptimize(WildcardMatch(L"*a*a*a*a*a*a*a*b", as.c_str()));
}

constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

}  // namespace

// DenseRange includes both ends: 7 patterns give the arguments 0 to 6.
BENCHMARK(BM_WildcardNarrow)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardWide)->DenseRange(0, kPatternCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardManyStars)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
