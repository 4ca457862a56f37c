#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/entry.h"
#include "foundation/memory_pool.h"
#include "foundation/threads.h"
#include "foundation/westring.h"

class CBlockFile;
class StdFile;
struct TPanel;

// Content outcomes kept in a result's matchCount besides a match position.
enum : int64_t {
    FIND_OUTCOME_STOPPED = -1,      // the text search was broken off
    FIND_OUTCOME_NO_TEXT = -2,      // no containing text was given (for MatchFileContents: not found)
    FIND_OUTCOME_OPEN_FAILED = -3,  // "Error opening"
};

// What the walk knew of a result: the entry itself (device and inode, a link's own, never its
// target's), the directory it was listed in, and how long the start directory's part of its path
// is. Every command acts on a result only while its name in that directory is still that entry.
// Only a file whose contents the walk searched as a regular file under its own name (no link
// followed) is `regular`; only such a file is rewritten later.
struct FoundFile {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t directoryDevice = 0;
    ino_t directoryInode = 0;
    int rootLength = 0;
    bool regular = false;
};

// A row of a directory or file the search could not read ("Error opening"): it tells what was not
// searched, and is never a match, counted as one or acted on by a command.
inline bool IsUnreadResult(const entry& e) {
    return e.matchCount == FIND_OUTCOME_OPEN_FAILED;
}

// The results of the last search, kept between searches. Entries come from a pool freed as a whole
// when a new search starts. The slots live in fixed chunks that never move, and the count is
// published after the slot is written, so a reader on another thread that reads no further than
// Count() never meets a slot being moved or filled. Removal and clearing happen only while no worker
// runs. Every result's status (size, time, mode, owner, a link's target) is the one the walk read
// where it listed the name: nothing is read again later by the path.
class FileFindResults {
public:
    FileFindResults() = default;
    FileFindResults(const FileFindResults&) = delete;
    FileFindResults& operator=(const FileFindResults&) = delete;

    int Count() const { return count_.load(std::memory_order_acquire); }
    // The result; null out of range.
    entry* At(int index) const;
    // The result's path; null out of range.
    const wchar_t* PathAt(int index) const;
    // A copy of the entry with name as its name, from the pool; appended (the worker's side).
    entry* Append(const entry& source, const Westring& name, int64_t outcome,
                  const FoundFile* found = nullptr);
    // A row known by its path and its directory record's type (a d_type) only, with no status: a
    // directory that could not be read.
    void AppendListed(const Westring& path, unsigned char type, int64_t outcome);
    // What the walk knew of the result's file; false when it knew nothing (or out of range).
    bool FoundAt(int index, FoundFile& found) const;
    // Only while no worker runs.
    void Remove(int index);
    void Clear();
    // Sorts by name, extension, time or size (the panel's sort orders 0 to 3).
    void Sort(int order);

private:
    static constexpr int kChunkBits = 12;
    static constexpr int kChunkSize = 1 << kChunkBits;
    static constexpr int kMaxChunks = 1 << 16;
    struct Chunk {
        entry* items[kChunkSize];
        // Made for the first result of the chunk with a known file (a content search's): a name
        // search's results need none.
        std::unique_ptr<FoundFile[]> found;
    };
    entry*& Slot(int index) const { return chunks_[index >> kChunkBits]->items[index & (kChunkSize - 1)]; }
    FoundFile Found(int index) const;
    void SetFound(int index, const FoundFile& found);
    entry* NewSlot(size_t nameLength, const FoundFile* found);

    MemoryPool pool_;
    // Reserved up front so that the chunk table itself never moves either.
    mutable std::vector<std::unique_ptr<Chunk>> chunks_ = std::vector<std::unique_ptr<Chunk>>(kMaxChunks);
    std::atomic<int> count_{0};
};

extern FileFindResults FFEntryStore;

// Opens the directory at path as the walk reached it: its first rootLength characters (the start
// directory) by their path, then each later part relative to the one before, never through a link.
// Answers 0 with the descriptor in fd, ESTALE when it is no longer the directory of that device and
// inode, or the errno value of the step that failed.
int OpenFoundDirectory(const Westring& path, int rootLength, dev_t device, ino_t inode, int& fd);

// A result reached again as the walk reached it: the directory it was listed in (OpenFoundDirectory,
// held open here) and its name there, which must still be the entry the walk found (its device and
// inode; a link is looked at, never followed). Commands act relative to Directory() by Name().
class FoundResult {
public:
    FoundResult() = default;
    ~FoundResult();
    FoundResult(const FoundResult&) = delete;
    FoundResult& operator=(const FoundResult&) = delete;
    // 0; ESTALE when the directory or the name is no longer what the walk found (also when nothing
    // was recorded of the result); else the errno value of the step that failed.
    int Reach(const wchar_t* path, const FoundFile& found);
    int Directory() const { return directory_; }
    const char* Name() const { return name_.c_str(); }
    // The entry's status as Reach read it (not following a link).
    const struct stat& Status() const { return status_; }

private:
    int directory_ = -1;
    std::string name_;
    struct stat status_ {};
};

// Whether item (a result of FFEntryStore) is still the file the search found, where it found it:
// false, after a message naming it, when it is not (or is no result). For the viewer stepping
// through the results (the context is unused).
bool ResultStillWhereFound(const entry& item, void* context);

// What the results hold: the matches and their bytes, and the rows of what could not be read.
struct FileFindTotals {
    int matches = 0;
    int64_t bytes = 0;
    int unreadDirectories = 0;
    int unreadFiles = 0;
};
FileFindTotals CountFileFindResults();
// "N matches use B bytes", then what could not be read, in at most room characters.
Westring FormatFileFindSummary(const FileFindTotals& totals, int room);

// One dialog run's search. The worker reads the search fields and the settings copied into it at
// the start; the owner only stops and joins it.
struct FileFindContext {
    TPanel* panel = nullptr;
    std::vector<Westring> startDirs;
    Westring namePattern;
    Westring containing;
    int codePage = 0;  // 0: SystemCodePage
    bool recurse = true;
    bool caseSensitive = false;
    bool wholeWord = false;
    bool hidden = false;

    CMutexSem statusMutex;
    CMutexSem listMutex;
    CEventSem blinkStop;
    std::atomic<bool> stop{false};
    CThreadHandle worker;
    std::atomic<bool> workerDone{true};
    bool stopped = false;  // the last search ended by a stop

    // Called by the worker (list: count changed; status: a directory is scanned; finished: the
    // summary). Null for a search without a dialog.
    void (*onResults)(FileFindContext& context, int count) = nullptr;
    void (*onDirectory)(FileFindContext& context, const Westring& directory) = nullptr;
    void (*onFinished)(FileFindContext& context) = nullptr;
    // Writes or clears the "Searching:" label (the blinker thread, under statusMutex); null: no blinker.
    void (*onBlink)(FileFindContext& context, bool shown) = nullptr;
    void* owner = nullptr;
};

// Stops a running search, clears the results and starts the worker over the context's start
// directories; false when the thread could not start.
bool StartFileFindWorker(FileFindContext& context);
// The worker thread's body (argument: the context).
void FileFindWorker(void* context);
// The blinker thread's body (argument: the context): every 500 ms the label is shown or cleared in
// turn while statusMutex can be had within 500 ms; it ends when blinkStop is posted.
void BlinkSearchingLabel(void* context);
// Sets stop, joins the worker, clears stop (the caller resets BreakFlag).
void StopFileFind(FileFindContext& context);
// The content outcome of a file: the first match's position, -2 when not found, -1 when stopped,
// -3 when the file does not open. The stop test is asked once per block (null: BreakFlag).
int64_t MatchFileContents(const wchar_t* path, const Westring& text, bool caseSensitive, bool wholeWord,
                          int codePage, bool (*stop)(void*) = nullptr, void* stopContext = nullptr);
// The same for the entry name (bytes) of the open directory directoryFd, listed as a regular file
// (it is opened without a look first and never through a link) or not (a link is followed); path
// is the name shown. openError is the open's answer (0: opened, its status in status).
int64_t MatchFileContentsAt(int directoryFd, const char* name, bool listedRegular, const wchar_t* path,
                            const Westring& text, bool caseSensitive, bool wholeWord, int codePage,
                            bool (*stop)(void*), void* stopContext, struct stat& status, int& openError);
// search(from) over the stretches of the file where a match of text can lie, from `from` on
// (negative: the start): the whole file, or, when it has holes and the text is not one that NULs
// match, each run of data with a margin around it, the file's end limited to the stretch's
// meanwhile. Answers the first answer that is not FIND_OUTCOME_NO_TEXT, or that.
int64_t SearchWhereDataIs(CBlockFile& file, const Westring& text, int64_t from,
                          const std::function<int64_t(int64_t from)>& search);
// The byte search used for 8-bit files (installed by the program; see panelHooks.searchText).
int64_t FindSearchBytes(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive,
                        bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext);

// One row of the results list.
Westring FormatFileFindRow(const entry& e);

// Replaces every occurrence of text by replacement in the file, in the file's own encoding, through
// a new file beside it that is renamed over it; a file without the text is left as it is. Answers
// 0 when done (occurrences counted into count), else the errno value (the file is unchanged; the
// error was shown with the path unless quiet).
// An 8-bit file is searched in codePage (0: SystemCodePage), as the search did.
int ReplaceInFile(const wchar_t* path, const Westring& text, const Westring& replacement, bool caseSensitive,
                  bool wholeWord, int codePage, int& count, bool quiet = false);
// ReplaceInFile for a search result: the file is reached as the walk reached it (OpenFoundDirectory,
// then the name without following a link), and is read and rewritten only while it is still the
// file the walk found (ESTALE otherwise, the file untouched).
int ReplaceInFoundFile(const wchar_t* path, const FoundFile& found, const Westring& text,
                       const Westring& replacement, bool caseSensitive, bool wholeWord, int codePage,
                       int& count, bool quiet = false);
// Copies the bytes from position up to end of source to target; position advances. Answers 0 or the
// errno value of the failed read or write.
int CopyFileRange(CBlockFile& source, StdFile& target, int64_t& position, int64_t end);

// The file-find command of a panel: a new search, or the last results again.
void FileFindCommand(TPanel& panel, bool reopen);
