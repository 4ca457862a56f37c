// CTextFile::ReadLine over 100 MB of generated UTF-8 text beside `wc -l` on the same file, and
// CBlockFile::GetByte walking the same file backwards against forwards.

#include "foundation/text_file.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

// POSIX leaves this declaration to the program. TimeWcL passes it on, so that wc runs with the
// environment of the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// measurement.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A generated file, written once per run and removed at exit: lines of 0 to 14 words.
class TextFixture {
public:
    // Prose: English words with one word in twenty from other scripts or with accents, symbols and
    // emoji (about 5 % of the bytes above 0x7F), as in the documents, logs and sources a viewer
    // mostly shows.
    static TextFixture& Prose() {
        static const char* const kCommon[] = {
            "the",   "of",   "and",   "to",    "in",   "is",    "that",  "for",   "it",    "as",
            "was",   "with", "be",    "by",    "on",   "not",   "he",    "this",  "are",   "or",
            "his",   "from", "at",    "which", "but",  "have",  "an",    "they",  "you",   "were",
            "her",   "she",  "there", "been",  "one",  "all",   "we",    "their", "has",   "would",
            "when",  "if",   "so",    "no",    "what", "more",  "will",  "can",   "out",   "time",
            "about", "into", "up",    "only",  "two",  "may",   "could", "some",  "these", "like",
            "then",  "than", "first", "any",   "new",  "very",  "see",   "years", "just",  "also",
            "made",  "most", "after", "over",  "such", "where", "make",  "way",   "people"};
        // Some literals are split because a hex escape takes in every hex digit that follows:
        // without the break after \xA7, the letters of "ade" would become part of the escape.
        static const char* const kOther[] = {"caf\xC3\xA9",
                                             "na\xC3\xAFve",
                                             "Z\xC3\xBCrich",
                                             "se\xC3\xB1or",
                                             "\xE2\x82\xAC",
                                             "\xE2\x80\x94",
                                             "\xC2\xABZitat\xC2\xBB",
                                             "fa\xC3\xA7"
                                             "ade",
                                             "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
                                             "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
                                             "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                             "\xF0\x9F\x98\x80",
                                             "\xC3\xBC"
                                             "ber",
                                             "d\xC3\xA9j\xC3\xA0",
                                             "\xC2\xBD"};
        // The static is built by the first call, so a fixture whose benchmarks are filtered out is
        // never written. The benchmarks call this before their timed loops, which keeps the
        // generation out of the figures.
        static TextFixture fixture("prose", kCommon, sizeof kCommon / sizeof *kCommon, kOther,
                                   sizeof kOther / sizeof *kOther, 20);
        return fixture;
    }
    // Dense: every second word holds characters of two to four bytes (about 25 % of the bytes).
    static TextFixture& Dense() {
        static const char* const kCommon[] = {"alpha", "beta", "gamma", "text", "line",
                                              "file",  "the",  "of",    "and"};
        static const char* const kOther[] = {"d\xC3\xA9lta",
                                             "\xC3\xA9psilon",
                                             "\xCE\xB6"
                                             "eta",
                                             "\xCE\xB7",
                                             "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                             "\xE2\x82\xAC"
                                             "uro",
                                             "\xF0\x9F\x98\x80"};
        static TextFixture fixture("dense", kCommon, sizeof kCommon / sizeof *kCommon, kOther,
                                   sizeof kOther / sizeof *kOther, 2);
        return fixture;
    }

    const std::string& Path() const { return path_; }
    int64_t Size() const { return size_; }
    int64_t Lines() const { return lines_; }

private:
    // otherOneIn sets the mix: a word comes from the other list once in that many draws on
    // average. If the directory or the file cannot be made, size_ and lines_ stay zero.
    TextFixture(const char* name, const char* const* common, size_t commonCount, const char* const* other,
                size_t otherCount, unsigned otherOneIn) {
        const char* tmp = getenv("TMPDIR");
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer;
        // afterwards the pattern holds the real directory name. An empty TMPDIR counts as unset.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/yv-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        path_ = dir_ + "/" + name + ".txt";
        // The fixed seed gives the same sequence in each run, so the text stays the same and
        // results of different runs can be compared.
        std::mt19937 random(1);
        std::string chunk;
        FILE* out = fopen(path_.c_str(), "wb");
        if (!out) return;
        // The size is tested only between chunks of 4096 lines, so the file ends at or somewhat
        // above 104,857,600 bytes, always after a whole line.
        while (size_ < 100 * 1024 * 1024) {
            chunk.clear();
            for (int i = 0; i < 4096; ++i) {
                int words = random() % 15;
                for (int w = 0; w < words; ++w) {
                    if (w) chunk += ' ';
                    // The first draw chooses the list and the second the word in it. With
                    // otherOneIn at 20, a draw of 40 takes the other list and 41 the common one.
                    chunk += random() % otherOneIn == 0 ? other[random() % otherCount]
                                                        : common[random() % commonCount];
                }
                chunk += '\n';
                // Counts newlines, as `wc -l` does. ReadLinesBesideWc checks the reader against
                // this number, so it must stay in step with the newline added above.
                ++lines_;
            }
            fwrite(chunk.data(), 1, chunk.size(), out);
            size_ += static_cast<int64_t>(chunk.size());
        }
        fclose(out);
    }
    ~TextFixture() {
        // The file goes first, since rmdir removes only an empty directory.
        if (!path_.empty()) unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    std::string dir_, path_;
    int64_t size_ = 0, lines_ = 0;
};

std::wstring WidePath(const std::string& path) {
    // Each byte becomes one wide character with no UTF-8 decoding, which is right for ASCII paths
    // only. The part of the path that the fixture adds is ASCII.
    return std::wstring(path.begin(), path.end());
}

// Runs `wc -l` on the file with its output thrown away; answers the seconds it took.
double TimeWcL(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    // Taken before the spawn, so the time includes starting the process as well as the counting.
    Clock::time_point start = Clock::now();
    pid_t child;
    int status = 0;
    // The wait blocks until wc has ended, so the time covers its whole run and no zombie is left.
    // It is skipped when the spawn fails, because child is then not set.
    if (posix_spawnp(&child, "wc", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
        waitpid(child, &status, 0);
    double seconds = SecondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
}

// Both sides run in each iteration, so that changes in machine load and file cache tend to fall on
// both. Opening and closing are timed for the reader, as they are part of the run of wc.
void ReadLinesBesideWc(benchmark::State& state, TextFixture& fixture) {
    double ours = 0, peer = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        CTextFile file;
        file.Open(WidePath(fixture.Path()).c_str(), SF_READ);
        int length = 0;
        // Reset for each pass, so the check after the loop compares the lines of one pass, not the
        // sum of ten.
        lines = 0;
        while (file.ReadLine(length, 0)) ++lines;
        file.Close();
        double seconds = SecondsSince(start);
        ours += seconds;
        // Only the reader's time is reported; the run of wc below falls outside it. This works
        // together with UseManualTime in the registration.
        state.SetIterationTime(seconds);
        peer += TimeWcL(fixture.Path());
    }
    // A reader that drops or splits lines would otherwise give a figure that means nothing.
    if (lines != fixture.Lines()) state.SkipWithError("line count differs from the generated file");
    state.SetBytesProcessed(state.iterations() * fixture.Size());
    // Both sums cover the same iterations, so this is also the ratio of the means: 2 s against 1 s
    // gives 2, twice the time of wc.
    state.counters["ratio_vs_wc_l"] = ours / peer;
    state.counters["wc_l_ms"] = peer * 1000 / state.iterations();
}

void BM_TextFileReadLine(benchmark::State& state) {
    ReadLinesBesideWc(state, TextFixture::Prose());
}
BENCHMARK(BM_TextFileReadLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// No target: how far multi-byte characters on every other word slow the line reader down.
void BM_TextFileReadLineDense(benchmark::State& state) {
    ReadLinesBesideWc(state, TextFixture::Dense());
}
BENCHMARK(BM_TextFileReadLineDense)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BlockFileGetByteBackwardsVsForwards(benchmark::State& state) {
    TextFixture& fixture = TextFixture::Prose();
    const int64_t size = fixture.Size();
    double forwards = 0, backwards = 0;
    for (auto _ : state) {
        // The forward pass adds each byte and the backward pass subtracts it. Unsigned arithmetic
        // wraps around without undefined behaviour, so equal bytes bring the sum back to exactly
        // zero however large it grew.
        unsigned sum = 0;
        {
            CBlockFile file;
            file.Open(WidePath(fixture.Path()).c_str(), SF_READ);
            Clock::time_point start = Clock::now();
            for (int64_t p = 0; p < size; ++p) sum += static_cast<unsigned>(file.GetByte(p));
            forwards += SecondsSince(start);
        }
        {
            // A new object in its own scope, so that the backward pass cannot use what the forward
            // object had buffered. Opening stays outside both timings.
            CBlockFile file;
            file.Open(WidePath(fixture.Path()).c_str(), SF_READ);
            Clock::time_point start = Clock::now();
            // The index must be signed: an unsigned one would never fall below zero, and the loop
            // would not end.
            for (int64_t p = size - 1; p >= 0; --p) sum -= static_cast<unsigned>(file.GetByte(p));
            double seconds = SecondsSince(start);
            backwards += seconds;
            // Only the backward pass becomes the benchmark's time, and so the byte count below
            // takes the size once per iteration. The forward pass appears in the counters.
            state.SetIterationTime(seconds);
        }
        benchmark::DoNotOptimize(sum);
        if (sum != 0) state.SkipWithError("backwards and forwards read different bytes");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["ratio_backwards_vs_forwards"] = backwards / forwards;
    state.counters["forwards_ms"] = forwards * 1000 / state.iterations();
}
BENCHMARK(BM_BlockFileGetByteBackwardsVsForwards)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
