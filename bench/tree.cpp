#include "panels/tree.h"

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_read.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) {
    return remove(p);
}

// A private directory for the tree data file and generated fixtures, removed at exit.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/yv-bench-tree-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { nftw(path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS); }
    std::string path;
};

Scratch& Work() {
    static Scratch scratch;
    return scratch;
}

// A headless console and settings; the tree data file goes to the scratch directory.
void Setup() {
    static bool done = [] {
        static ScopedHeadlessConsole console(80, 25);
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        ComputeColumnLayout();
        TreeDir = Westring(Work().path.c_str());
        return true;
    }();
    (void)done;
}

// The scan of /usr beside `find /usr -xdev -type d` in the same run.
void BM_RescanUsr(benchmark::State& state) {
    Setup();
    CTree tree;                     // held by no set: the scan writes no data file
    RescanTreeFrom(tree, L"/usr");  // warms the caches for both sides
    double ours = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        RescanTreeFrom(tree, L"/usr");
        double elapsed = Seconds(start);
        state.SetIterationTime(elapsed);
        ours += elapsed;
        ++runs;
    }
    double theirs = 0;
    for (int64_t i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (std::system("find /usr -xdev -type d > /dev/null") != 0) state.SkipWithError("find failed");
        theirs += Seconds(start);
    }
    int64_t nodes = 0;
    for (TREENODE* n = tree.root; n != nullptr;) {
        ++nodes;
        if (n->child) {
            n = n->child;
            continue;
        }
        while (n != nullptr && n->next == nullptr) n = n->parent;
        if (n != nullptr) n = n->next;
    }
    state.counters["directories"] = static_cast<double>(nodes);
    state.counters["ratio_vs_find"] = theirs > 0 ? ours / theirs : 0;
    state.counters["find_ms"] = runs ? theirs * 1000 / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_RescanUsr)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A generated tree of 100 x 100 x 100 directories under the root: 1,010,101 nodes.
void Generate(CTree& tree) {
    tree.FreeNodes();
    tree.root = new TREENODE;
    tree.root->name = Westring(L"/");
    tree.valid = true;
    tree.ownedByPanel = false;
    wchar_t name[32];
    for (int a = 0; a < 100; ++a) {
        TREENODE* first = new TREENODE;
        swprintf(name, 32, L"level-one-%03d", a);
        first->name = Westring(name);
        AddTreeChild(tree.root, first);
        for (int b = 0; b < 100; ++b) {
            TREENODE* second = new TREENODE;
            swprintf(name, 32, L"second-%03d", b);
            second->name = Westring(name);
            AddTreeChild(first, second);
            for (int c = 0; c < 100; ++c) {
                TREENODE* third = new TREENODE;
                swprintf(name, 32, L"leaf-directory-%03d", c);
                third->name = Westring(name);
                AddTreeChild(second, third);
            }
        }
    }
}

void BM_SaveTreeMillion(benchmark::State& state) {
    Setup();
    CTree tree;
    Generate(tree);
    for (auto _ : state) benchmark::DoNotOptimize(SaveTree(tree));
    struct stat status;
    if (stat(GetTreeFilePath().ToUtf8().Data(), &status) == 0) state.counters["file_bytes"] = status.st_size;
    state.counters["nodes"] = 1010101;
}
BENCHMARK(BM_SaveTreeMillion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadTreeMillion(benchmark::State& state) {
    Setup();
    {
        CTree tree;
        Generate(tree);
        SaveTree(tree);
    }
    CTree loaded;
    loaded.drive = L'/';
    for (auto _ : state) {
        loaded.FreeNodes();
        LoadTree(loaded);
    }
    int64_t nodes = 0;
    for (TREENODE* a = loaded.root->child; a; a = a->next)
        for (TREENODE* b = a->child; b; b = b->next)
            for (TREENODE* c = b->child; c; c = c->next) ++nodes;
    state.counters["leaves"] = static_cast<double>(nodes);
}
BENCHMARK(BM_LoadTreeMillion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The read of a directory with n subdirectories and the sync of its tree node: half of the names
// are new to the tree, and the tree holds as many names that are gone.
void BM_ReadAndSyncSubdirectories(benchmark::State& state) {
    Setup();
    const int n = static_cast<int>(state.range(0));
    const std::string dir = Work().path + "/subdirs" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < n; ++i) mkdir((dir + "/d" + std::to_string(i * 7919 % n)).c_str(), 0755);
    static TPanel* panels = new TPanel[2];
    Panels = panels;
    TPanel& panel = panels[0];
    panel.shown = true;
    panel.filter = Westring(L"*");
    SetPanelPathText(panel.path, Westring(dir.c_str()).Data());
    ReadPanel(panel);
    CTree& tree = *panel.tree;
    // The tree gets the nodes down to the directory, so that reads keep it in step.
    Westring walked(L"/");
    Westring rest = Westring(dir.c_str()).Mid(1, 0);
    while (rest.Length() > 0) {
        const int slash = rest.Find(L'/');
        const Westring part = slash < 0 ? rest : rest.Left(slash);
        const Westring next = walked.WithTrailingSlash() + part;
        if (FindTreeNode(tree, next.Data(), false) == nullptr)
            AddTreeDirectory(&panel, walked.Data(), part.Data());
        walked = next;
        rest = slash < 0 ? Westring() : rest.Mid(slash + 1, 0);
    }
    double syncTime = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TREENODE* node = FindTreeNode(tree, panel.path, false);
        if (node == nullptr) {
            state.SkipWithError("no node for the directory");
            break;
        }
        FreeTreeNodes(node->child);
        node->child = nullptr;
        wchar_t name[32];
        for (int i = 0; i < n; ++i) {
            TREENODE* child = new TREENODE;
            swprintf(name, 32, i % 2 ? L"d%d" : L"gone%d", i);
            child->name = Westring(name);
            AddTreeChild(node, child);
        }
        panel.listedPath = Westring();
        state.ResumeTiming();
        ReadPanel(panel);
        state.PauseTiming();
        // The sync alone, on the listing just read: everything is in step, so it only compares.
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(SyncTreeWithListing(panel));
        syncTime += Seconds(start);
        ++runs;
        state.ResumeTiming();
    }
    TREENODE* node = FindTreeNode(tree, panel.path, false);
    int64_t children = 0;
    for (TREENODE* c = node ? node->child : nullptr; c; c = c->next) ++children;
    state.counters["children"] = static_cast<double>(children);
    state.counters["compare_only_ms"] = runs ? syncTime * 1000 / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_ReadAndSyncSubdirectories)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
