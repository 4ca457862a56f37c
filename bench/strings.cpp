/*
 * Times four string workloads on Estring and on Westring, so that the two types can be compared
 * row by row. Each workload is a template over the string type, and a thin wrapper pairs it with
 * the narrow or the wide name list. The lists are built on first use and then shared by the later
 * benchmarks. Every workload counts one name as one item, so its rate is in names per second, and
 * hands its results to DoNotOptimize so that the compiler keeps the work.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/name_list.h"
#include "foundation/estring.h"
#include "foundation/westring.h"

// The string operations that panel reading, sorting and drawing repeat for every name: copies,
// moves, appends, pieces and joins, on short names (inline buffer) and long paths (heap buffer).
namespace {

constexpr int kNames = 100000;

// The wrappers call this for the argument, before the timed loop starts, so building the list is
// not measured.
const std::vector<Estring>& NarrowNames() {
    static const std::vector<Estring> names = [] {
        std::vector<Estring> list;
        for (const std::string& name : MakeNameList(kNames)) list.emplace_back(name.c_str());
        return list;
    }();
    return names;
}

const std::vector<Westring>& WideNames() {
    static const std::vector<Westring> names = [] {
        std::vector<Westring> list;
        for (const std::string& name : MakeNameList(kNames)) list.emplace_back(name.c_str());
        return list;
    }();
    return names;
}

template <class String>
void CopyAndMove(benchmark::State& state, const std::vector<String>& names) {
    for (auto _ : state) {
        for (const String& name : names) {
            String copy(name);
            // The cast does what std::move does: it lets overload resolution pick a move
            // constructor. The destructors of both strings run inside the timed loop too.
            String moved(static_cast<String&&>(copy));
            benchmark::DoNotOptimize(moved.Data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

template <class String>
void AppendCharacters(benchmark::State& state, const std::vector<String>& names) {
    for (auto _ : state) {
        for (const String& name : names) {
            String text;
            // Stops at the terminating zero, so a name of 20 characters costs 20 appends, starting
            // from an empty string.
            for (int i = 0; name.Data()[i]; i++) text += name.Data()[i];
            benchmark::DoNotOptimize(text.Data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// A path built part by part, as directory reading and copying do.
template <class String>
void BuildPaths(benchmark::State& state, const std::vector<String>& names) {
    for (auto _ : state) {
        String path;
        for (const String& name : names) {
            // Tested before the append, so a path may pass 200 once: at 195, a name of 10
            // characters makes 205, and the next name starts afresh.
            if (path.Length() > 200) path = String();
            path += name;
            path = path.WithTrailingSlash();
            benchmark::DoNotOptimize(path.Data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

template <class String>
void PiecesAndJoins(benchmark::State& state, const std::vector<String>& names) {
    for (auto _ : state) {
        for (const String& name : names) {
            // The pieces ask for 3 + 5 + 4 = 12 characters, the width given to AlignLeft below.
            // Mid counts from zero: "abcdefghij.txt" gives "abc", "cdefg" and ".txt".
            String joined = name.Left(3) + name.Mid(2, 5) + name.Right(4);
            String aligned = joined.AlignLeft(12);
            benchmark::DoNotOptimize(aligned.Data());
            benchmark::DoNotOptimize(name.FindLast('.'));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

void BM_EstringCopyAndMove(benchmark::State& state) {
    CopyAndMove(state, NarrowNames());
}
void BM_WestringCopyAndMove(benchmark::State& state) {
    CopyAndMove(state, WideNames());
}
void BM_EstringAppendCharacters(benchmark::State& state) {
    AppendCharacters(state, NarrowNames());
}
void BM_WestringAppendCharacters(benchmark::State& state) {
    AppendCharacters(state, WideNames());
}
void BM_EstringBuildPaths(benchmark::State& state) {
    BuildPaths(state, NarrowNames());
}
void BM_WestringBuildPaths(benchmark::State& state) {
    BuildPaths(state, WideNames());
}
void BM_EstringPiecesAndJoins(benchmark::State& state) {
    PiecesAndJoins(state, NarrowNames());
}
void BM_WestringPiecesAndJoins(benchmark::State& state) {
    PiecesAndJoins(state, WideNames());
}

}  // namespace

BENCHMARK(BM_EstringCopyAndMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WestringCopyAndMove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstringAppendCharacters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WestringAppendCharacters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstringBuildPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WestringBuildPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstringPiecesAndJoins)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WestringPiecesAndJoins)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
