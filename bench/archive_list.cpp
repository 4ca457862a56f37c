/*
 * Times the program's own archive listing against the usual command-line tools on three big
 * archives: ZIP and tar with 200,000 members, 7z with 100,000 files. The ZIP and tar bytes are put
 * together in memory here, while 7z packs its own from a source tree that is deleted afterwards.
 * The archives are made once, when a benchmark first asks for one, and shared by the three
 * benchmarks. In each round an archive is opened, listed and its root walked under the timer, then
 * the peer tool lists the same file with the timer paused. The medians of both sides give the
 * ratio.
 */
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archives/archive.h"
#include "bench/peer_run.h"

namespace {

// Member names: 200 directories of up to 1,000 files each.
std::string MemberName(int i) {
    // Member 123456 becomes dir123/file123456.txt. The 21 characters fit the name field of a tar
    // header, which ends at byte 100.
    char name[64];
    snprintf(name, sizeof name, "dir%03d/file%06d.txt", i / 1000, i);
    return name;
}

// Appends the low bytes of the value, least significant first, as ZIP stores its numbers: 0x5021
// in two bytes goes out as 0x21, 0x50. Higher bytes are dropped silently, so the width has to fit
// the value.
void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A stored ZIP of empty members, with the ZIP64 end records that more than 65,535 members need.
std::string MakeZip(int members) {
    // Local headers go to out and directory records to central in the same pass, since the central
    // directory must follow the last member.
    std::string out, central;
    for (int i = 0; i < members; ++i) {
        const std::string name = MemberName(i);
        // Taken before the local header is appended, because the directory record has to point at
        // the header's first byte. With about 51 bytes a member the offsets stay near 10 MB, well
        // inside the four bytes they get.
        const uint64_t offset = out.size();
        out += "PK\x03\x04";
        Put(out, 10, 2);
        Put(out, 0, 2);
        Put(out, 0, 2);
        Put(out, 0x5000, 2);
        Put(out, 0x5021, 2);
        Put(out, 0, 4);
        Put(out, 0, 4);
        Put(out, 0, 4);
        Put(out, name.size(), 2);
        Put(out, 0, 2);
        out += name;
        central += "PK\x01\x02";
        Put(central, 0x031E, 2);
        Put(central, 10, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0x5000, 2);
        Put(central, 0x5021, 2);
        Put(central, 0, 4);
        Put(central, 0, 4);
        Put(central, 0, 4);
        Put(central, name.size(), 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0, 2);
        Put(central, 0x81A40000u, 4);
        Put(central, offset, 4);
        central += name;
    }
    const uint64_t directory = out.size();
    out += central;
    const uint64_t record = out.size();
    out += "PK\x06\x06";
    // The record's length without its signature and this field itself: 2+2+4+4+8+8+8+8 = 44. It
    // must change if a field is added below.
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, members, 8);
    Put(out, members, 8);
    Put(out, central.size(), 8);
    Put(out, directory, 8);
    out += "PK\x06\x07";
    Put(out, 0, 4);
    // The locator leads a reader, who starts from the end of the file, back to the ZIP64 end
    // record.
    Put(out, record, 8);
    Put(out, 1, 4);
    out += "PK\x05\x06";
    Put(out, 0, 4);
    // Counts, size and offset are filled with ones, which tells a reader to take the real values
    // from the ZIP64 record.
    Put(out, 0xFFFF, 2);
    Put(out, 0xFFFF, 2);
    Put(out, 0xFFFFFFFFu, 4);
    Put(out, 0xFFFFFFFFu, 4);
    Put(out, 0, 2);
    return out;
}

// Each replacement puts in as many bytes as it takes out, so the block stays at 512. The explicit
// lengths keep the closing NUL of each field, which a plain C string would lose.
std::string TarHeader(const std::string& name) {
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    h.replace(100, 8, std::string("0000644\0", 8));
    h.replace(108, 8, std::string("0000000\0", 8));
    h.replace(116, 8, std::string("0000000\0", 8));
    h.replace(124, 12, std::string("00000000000\0", 12));
    h.replace(136, 12, std::string("13560215246\0", 12));
    h[156] = '0';
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    // The checksum is defined over the header with its own field as spaces, so this comes after
    // the other fields and before the sum.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    char field[8];
    snprintf(field, sizeof field, "%06o", sum);
    // Six octal digits and a NUL are written; the eighth byte keeps its space.
    h.replace(148, 7, std::string(field, 7));
    return h;
}

std::string MakeTar(int members) {
    std::string out;
    out.reserve(static_cast<size_t>(members) * 512 + 1024);
    for (int i = 0; i < members; ++i) out += TarHeader(MemberName(i));
    // Two zero blocks of 512 bytes end a tar archive.
    out.append(1024, '\0');
    return out;
}

class Fixture {
public:
    Fixture() {
        const std::string& path = directory_.Path();
        Write(path + "/big.zip", MakeZip(200000));
        Write(path + "/big.tar", MakeTar(200000));
        // 7z writes its own archive from 100,000 small files (one in seven with a byte of data).
        const std::string source = path + "/src";
        mkdir(source.c_str(), 0755);
        for (int i = 0; i < 100000; ++i) {
            const std::string name = MemberName(i);
            const std::string dir = source + "/" + name.substr(0, name.find('/'));
            // The first file of each thousand makes the directory for the rest: file 3000 makes
            // dir003.
            if (i % 1000 == 0) mkdir(dir.c_str(), 0755);
            const std::string file = source + "/" + name;
            if (i % 7 == 0)
                Write(file, "x");
            else if (mknod(file.c_str(), S_IFREG | 0644, 0) != 0)
                std::abort();
        }
        const std::string command =
            "cd '" + source + "' && 7z a -bd -y ../big.7z . >/dev/null && cd .. && rm -rf src";
        // The steps are chained with &&, so a failure in any of them, 7z missing included, stops
        // the run.
        if (std::system(command.c_str()) != 0) std::abort();
    }
    std::string File(const char* name) const { return directory_.Path() + "/" + name; }

private:
    static void Write(const std::string& file, const std::string& bytes) {
        FILE* f = fopen(file.c_str(), "wb");
        if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
        fclose(f);
    }
    BenchDirectory directory_;
};

// Built on the first call, which CompareWithPeer makes before its timed loop, so making the
// archives is not measured.
const Fixture& Files() {
    static const Fixture fixture;
    return fixture;
}

// The archive opened and listed, then its root directory walked as the panel reads it.
int ListOnce(const std::string& file) {
    // Returns the lister's own entry count, not the number of root entries walked, or -1 when the
    // archive does not open. Each entry from the walk is freed here, and the pointer is cleared
    // before the next call.
    Archive archive(Westring(file.c_str()), nullptr);
    if (archive.error != 0) return -1;
    entry* e = nullptr;
    int count = archive.entries.Count();
    if (archive.FindFirst(Westring(""), &e) == 0) {
        do {
            benchmark::DoNotOptimize(e->size);
            FreeEntry(e);
            e = nullptr;
        } while (archive.FindNext(&e) == 0);
    }
    return count;
}

void CompareWithPeer(benchmark::State& state, const char* file, int members, const char* counter,
                     std::vector<std::string> peer) {
    const std::string path = Files().File(file);
    peer.push_back(path);
    ListOnce(path);  // a warm page cache for both
    RunPeer(peer);
    std::vector<double> ours, theirs;
    int count = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        count = ListOnce(path);
        ours.push_back(Seconds(std::chrono::steady_clock::now() - start));
        // The peer runs in the same round as ours, so a change in the machine's load touches both
        // sides.
        state.PauseTiming();
        theirs.push_back(RunPeer(peer));
        state.ResumeTiming();
    }
    // Only too few is an error, as an archive may list directories besides its files. The -1 of a
    // failed open ends up here too.
    if (count < members) state.SkipWithError("the listing missed members");
    state.SetItemsProcessed(state.iterations() * members);
    state.counters["ours_ms"] = Median(ours) * 1e3;
    state.counters["peer_ms"] = Median(theirs) * 1e3;
    // Below 1 our listing is faster than the peer.
    state.counters[counter] = Median(ours) / Median(theirs);
}

void BM_ListZip200k(benchmark::State& state) {
    CompareWithPeer(state, "big.zip", 200000, "ratio_vs_unzip", {"unzip", "-l"});
}
void BM_ListTar200k(benchmark::State& state) {
    CompareWithPeer(state, "big.tar", 200000, "ratio_vs_tar", {"tar", "tf"});
}
void BM_List7z100k(benchmark::State& state) {
    CompareWithPeer(state, "big.7z", 100000, "ratio_vs_7z", {"7z", "l"});
}
BENCHMARK(BM_ListZip200k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ListTar200k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_List7z100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
