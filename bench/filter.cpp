/*
 * Times filter expressions over one shared list of made-up entries in two ways: parsed once per
 * pass, and parsed anew for each entry. Both benchmarks pick their expression by index and fetch
 * the list before the timed loop, so building it is not measured. The sum of matches goes to
 * DoNotOptimize, which keeps the evaluations from being optimised away.
 */
#include "panels/filter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/name_list.h"
#include "foundation/westring.h"

namespace {

constexpr int kEntries = 100000;

const wchar_t* const kExpressions[] = {
    L"*.c",
    L"(*.h|*.c|*.cpp) & !test*",
    L"%size>1k & %size<1m",
    L"%date>=31/12/09 | %age<2d",
    L"%attrib=H | %owner=root & %perm=rw",
};

using EntryPtr = std::unique_ptr<entry, void (*)(entry*)>;

const std::vector<EntryPtr>& Entries() {
    static const std::vector<EntryPtr> entries = [] {
        std::vector<EntryPtr> list;
        unsigned seed = 7;
        for (const std::string& name : MakeNameList(kEntries)) {
            // One draw feeds all the varying fields, so they repeat from run to run. The first
            // seed is 3429651764: size 651764, time 1229651764 (December 2008), not hidden since
            // 13397077 % 5 is 2, and uid 1.
            seed = seed * 1103515245u + 12345u;
            EntryPtr e(NewEntry(Westring(name.c_str()).Data()), FreeEntry);
            e->size = seed % 3000000;
            e->time = TimeStamp(1200000000 + static_cast<int64_t>(seed % 200000000), 0);
            e->flags = (seed >> 8) % 5 == 0 ? ENTRY_HIDDEN : 0;
            e->mode = 0100644;
            e->uid = (seed >> 12) % 2;
            list.push_back(std::move(e));
        }
        return list;
    }();
    return entries;
}

// A panel read of 100,000 entries: the expression is parsed once, then evaluated per entry.
void BM_CompiledFilter(benchmark::State& state) {
    const wchar_t* expression = kExpressions[state.range(0)];
    const std::vector<EntryPtr>& entries = Entries();
    long matches = 0;
    for (auto _ : state) {
        CompiledFilter filter(expression);
        for (const EntryPtr& e : entries) matches += filter.Evaluate(*e);
    }
    benchmark::DoNotOptimize(matches);
    state.SetLabel(Westring(expression).ToUtf8().Data());
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// The same with a parse per entry, as a caller of EvalFilter gets it.
void BM_EvalFilterPerEntry(benchmark::State& state) {
    const wchar_t* expression = kExpressions[state.range(0)];
    const std::vector<EntryPtr>& entries = Entries();
    long matches = 0;
    for (auto _ : state) {
        for (const EntryPtr& e : entries) matches += EvalFilter(expression, e.get());
    }
    benchmark::DoNotOptimize(matches);
    state.SetLabel(Westring(expression).ToUtf8().Data());
    state.SetItemsProcessed(state.iterations() * kEntries);
}

// DenseRange includes both ends, so 0 to 4 covers the five kExpressions; an expression added there
// needs a higher bound in both registrations.
BENCHMARK(BM_CompiledFilter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalFilterPerEntry)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
