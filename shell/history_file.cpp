#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/console.h"
#include "console/input_history_hook.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/atomic_replace.h"
#include "foundation/case_fold.h"
#include "foundation/line_reader.h"
#include "foundation/shell_quote.h"
#include "foundation/std_file.h"
#include "shell/history.h"
#include "shell/program_files.h"

namespace {

constexpr int kLineBufferSize = 4096;
constexpr int kMaxHistLimit = 100000;
constexpr int kInputEntriesKept = 20;

Westring HistoryPath() {
    return GetProgramFilePath(HistoryFile, 0);
}

// Typed commands can hold secrets, so a new history file is readable by its owner only. Every
// write lands at the end of the file as it is then (O_APPEND), not where the end was at the open:
// another program may append to the file or compact it while this one waits for the lock.
int OpenForAppend(StdFile& file, const Westring& path) {
    // An open for writing waits for a reader when the name is a FIFO: only a regular file is taken.
    constexpr unsigned kAppend = SF_WRITE | SF_APPEND | SF_APPEND_WRITES;
    int result = file.Open(path.Data(), kAppend | SF_REGULAR);
    if (result == ENOENT) {
        result = file.Open(path.Data(), SF_WRITE | SF_EXCLUSIVE | SF_APPEND_WRITES);
        if (result == EEXIST) result = file.Open(path.Data(), kAppend | SF_REGULAR);
    }
    return result;
}

enum class LockState {
    kLocked,
    kNoLocks,  // the file system takes no locks: as before, unlocked
    kHeld,     // another program held it for all the time waited (or Esc was pressed)
};

// How long a writer waits for another program's lock: a holder that never lets go (a second yv
// stopped in its load, a `flock yv.hst sleep 60`) must not hold up the start or a typed command.
constexpr int kLockWaitMilliseconds = 1000;
constexpr long kLockWakeNanoseconds = 50 * 1000 * 1000;  // Esc is looked for this often
// Set when a wait ran out: later writers of this run only try the lock, so that a holder that never
// lets go costs one wait, not one per command. Cleared when a lock is had again.
bool lockWaitRanOut = false;
bool lockHeldReported = false;

void EndLockWait(int) {}

// The signal that ends a blocking flock with EINTR (its handler is installed without SA_RESTART).
int LockWakeSignal() {
    static const int number = [] {
        const int chosen = SIGRTMIN + 1;
        struct sigaction action {};
        action.sa_handler = EndLockWait;
        sigemptyset(&action.sa_mask);
        sigaction(chosen, &action, nullptr);
        return chosen;
    }();
    return number;
}

// Waits for the exclusive lock on fd until the deadline, or until Esc. The wait is a blocking
// flock, queued behind the holder like any waiter (it has the lock the moment the holder lets it go,
// and lock listings show it waiting); a timer aimed at this thread alone wakes it now and then to
// look at the clock and for Esc.
LockState LockUntil(int fd, std::chrono::steady_clock::time_point deadline) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockState::kLocked;
    if (errno != EWOULDBLOCK) return LockState::kNoLocks;
    if (std::chrono::steady_clock::now() >= deadline) return LockState::kHeld;
    const int wake = LockWakeSignal();
    sigset_t blocked;
    bool ticking = pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, wake);
    timer_t timer{};
    if (ticking) {
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = wake;
        event._sigev_un._tid = gettid();
        ticking = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    }
    if (ticking) {
        const itimerspec every{{0, kLockWakeNanoseconds}, {0, kLockWakeNanoseconds}};
        if (timer_settime(timer, 0, &every, nullptr) != 0) {
            timer_delete(timer);
            ticking = false;
        }
    }
    LockState state = LockState::kHeld;
    for (;;) {
        // Without a timer the lock is only tried, with a pause between the tries.
        if (flock(fd, ticking ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
            state = LockState::kLocked;
            break;
        }
        if (errno != EINTR && errno != EWOULDBLOCK) {
            state = LockState::kNoLocks;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline || EscPressed()) break;
        if (!ticking) {
            const timespec pause{0, kLockWakeNanoseconds / 5};
            nanosleep(&pause, nullptr);
        }
    }
    // A wake signal still pending is delivered as this call returns, to the handler that does nothing.
    if (ticking) timer_delete(timer);
    return state;
}

// Every writer of the history file (this program and any other running at the same time) takes an
// exclusive flock on it: an append holds it for its record, a rewrite from before its read until its
// rename, so that no record appended in between is lost. A lock got on a file that a rewrite renamed
// away meanwhile is of no use: the caller opens the file now named and locks again.
bool StillNamed(StdFile& file, const Westring& path) {
    struct stat opened, named;
    return fstat(file.Descriptor(), &opened) == 0 && stat(path.ToUtf8().Data(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the file with `open` and locks it, waiting a bounded time for another holder: 0 with the
// state of the lock, or the error of the open. A file still held when the wait runs out is open
// unlocked (kHeld).
// The wait is shortened to a try after a wait of this run ran out, unless fullWait is set (a
// removal the user asked for).
template <typename Open>
int OpenLocked(StdFile& file, const Westring& path, Open open, LockState& lock, bool fullWait = false) {
    constexpr int kAttempts = 64;  // each failed one saw a rewrite by another program
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(lockWaitRanOut && !fullWait ? 0 : kLockWaitMilliseconds);
    for (int attempt = 0;; attempt++) {
        const int error = open(file);
        if (error != 0) return error;
        lock = LockUntil(file.Descriptor(), deadline);
        lockWaitRanOut = lock == LockState::kHeld;
        if (lock != LockState::kLocked || StillNamed(file, path) || attempt + 1 >= kAttempts) return 0;
        file.Close();
    }
}

// Once a run: the program goes on without the lock (the load does not compact, appends are made
// unlocked, which O_APPEND keeps whole).
void ReportLockHeldOnce(const Westring& path) {
    if (lockHeldReported) return;
    lockHeldReported = true;
    ShowMessageBox(Westring(L"History file locked by another program"), path.Data(), 0);
}

// One record per line, read back byte for byte. An entry holding a CR or LF (a name with a line
// break, or one typed with Ctrl-Q) cannot be: it stays in the lists for the run and is not written,
// since any stand-in for the break would read back as another text, naming another file.
void WriteRecord(StdFile& file, const char* bytes) {
    if (std::strpbrk(bytes, "\r\n") != nullptr) return;
    file.Write(bytes, static_cast<int>(std::strlen(bytes)));
    file.Write("\r\n", 2);
}

// Reads the history file record by record. A line longer than a record may be is passed over
// whole. A NUL byte ends what is taken of a line, not the line.
class RecordReader {
public:
    explicit RecordReader(StdFile& file) : lines_(file) {}

    // 0 with the next record's bytes, -1 at the end of the file, or the errno of a read error.
    int Next(std::string& record) {
        for (;;) {
            bool overLong = false;
            // One byte more than a record, for the CR before the LF.
            const int result = lines_.Next(record, kMaxRecordBytes + 1, &overLong);
            if (result != 0) return result;
            if (overLong || record.size() > kMaxRecordBytes) continue;
            const size_t nul = record.find('\0');
            if (nul != std::string::npos) record.resize(nul);
            return 0;
        }
    }

private:
    static constexpr size_t kMaxRecordBytes = kLineBufferSize - 1;
    LineReader lines_;
};

Westring InputRecord(int id, const wchar_t* text) {
    wchar_t prefix[16];
    swprintf(prefix, 16, L"%d%lc", id, static_cast<wint_t>(HISTORY_ID_SEPARATOR));
    return Westring(prefix) + text;
}

void WriteInputHistoryLine(const wchar_t* text, int id) {
    AppendHistoryLine(InputRecord(id, text).Data());
}

// The index of the first separator byte, or -1.
int SeparatorIndex(const char* line) {
    const char* separator = strchr(line, HISTORY_ID_SEPARATOR);
    return separator ? static_cast<int>(separator - line) : -1;
}

bool IsInputRecord(const char* line) {
    const int index = SeparatorIndex(line);
    return index == 1 || index == 2;
}

// The list id of an input record, or -1 when it is not a number of a list.
int InputRecordId(const char* line) {
    int id = 0;
    for (const char* p = line; *p != HISTORY_ID_SEPARATOR; p++) {
        if (*p < '0' || *p > '9') return -1;
        id = id * 10 + (*p - '0');
    }
    return id < INPUT_HISTORY_COUNT ? id : -1;
}

// Whether what was read is the whole file as it is now (the reading stopped at its end).
bool ReadToItsEnd(StdFile& file) {
    struct stat status;
    const off_t at = lseek(file.Descriptor(), 0, SEEK_CUR);
    return at >= 0 && fstat(file.Descriptor(), &status) == 0 && status.st_size == at;
}

// Rewrites the file from the lists: every command, then the newest entries of each input list.
void CompactHistoryFile(const Westring& path) {
    AtomicReplace replace(path.Data());
    if (replace.Error() != 0) return;
    StdFile& file = replace.File();
    for (int i = 0; i < CommandHistory.Count(); i++) WriteRecord(file, CommandHistory.At(i)->ToUtf8().Data());
    for (int id = 0; id < INPUT_HISTORY_COUNT; id++) {
        const WestringStore& list = InputHistories[id];
        const int count = list.Count();
        for (int i = count > kInputEntriesKept ? count - kInputEntriesKept : 0; i < count; i++)
            WriteRecord(file, InputRecord(id, list.At(i)->Data()).ToUtf8().Data());
    }
    replace.Commit();  // on failure the old file stays as it was
}

}  // namespace

int EffectiveMaxHist() {
    if (MaxHist < 0) return 0;
    return MaxHist > kMaxHistLimit ? kMaxHistLimit : MaxHist;
}

void AppendHistoryLine(const wchar_t* text) {
    StdFile file;
    const Westring path = HistoryPath();
    LockState lock = LockState::kNoLocks;
    const auto openForAppend = [&](StdFile& f) { return OpenForAppend(f, path); };
    if (OpenLocked(file, path, openForAppend, lock) != 0) return;
    WriteRecord(file, Westring(text).ToUtf8().Data());
    file.Close();
    if (lock == LockState::kHeld) ReportLockHeldOnce(path);
}

void InstallHistoryFileWriter() {
    SetInputHistoryFileWriter(WriteInputHistoryLine);
}

namespace {

// The newest `keep` distinct entries of a list, met in the order of the file, as AddCommandHistory
// and AddInputHistory would leave them one by one: an equal entry met later takes the place of the
// earlier one. A list in the order of the last meeting and a map from each key to its place; an
// entry that falls out past `keep` comes back only by being met again, after every entry kept, so
// the memory is that of what is kept however long the file.
template <typename Key>
class NewestEntries {
public:
    explicit NewestEntries(size_t keep) : keep_(keep) {}
    NewestEntries(NewestEntries&&) = default;
    NewestEntries(const NewestEntries&) = delete;
    NewestEntries& operator=(const NewestEntries&) = delete;

    // makeText gives the entry's text; it is called only when the text is kept (a new entry, or an
    // equal one met again when replaceText is set).
    template <typename MakeText>
    void Meet(Key key, bool replaceText, MakeText makeText) {
        if (keep_ == 0) return;
        if (!order_.empty() && *order_.back().key == key) {  // the common run of one command
            if (replaceText) order_.back().text = makeText();
            return;
        }
        auto [place, inserted] = places_.try_emplace(std::move(key));
        if (!inserted) {
            if (replaceText) place->second->text = makeText();
            order_.splice(order_.end(), order_, place->second);
            return;
        }
        order_.push_back({makeText(), &place->first});
        place->second = std::prev(order_.end());
        if (order_.size() > keep_) {
            places_.erase(places_.find(*order_.front().key));
            order_.pop_front();
        }
    }
    size_t Count() const { return order_.size(); }
    // Replaces the list's entries by those kept, oldest first.
    void StoreInto(WestringStore& list) {
        list.FreeAll();
        for (Node& node : order_) list.Push(new Westring(std::move(node.text)));
        order_.clear();
        places_.clear();
    }

private:
    struct Node {
        Westring text;
        const Key* key;  // the map's own copy (its elements stay where they are)
    };
    size_t keep_;
    std::list<Node> order_;
    std::unordered_map<Key, typename std::list<Node>::iterator> places_;
};

// Leading ASCII blanks are no part of a command (as AddCommandHistory takes it).
const char* CommandStart(const char* line) {
    while (*line && IsCommandBlank(static_cast<unsigned char>(*line))) line++;
    return line;
}

// An input list compares its entries without regard to case.
std::wstring InputKey(const Westring& text) {
    std::wstring key(text.Data());
    UpperCaseWide(key.data());
    return key;
}

}  // namespace

void LoadHistory() {
    InstallHistoryFileWriter();
    const Westring path = HistoryPath();
    const int maxHist = EffectiveMaxHist();
    // The lists hold what the history limit asks for; an input list at least what a compaction
    // writes of it.
    const size_t inputsKept = static_cast<size_t>(std::max(maxHist, kInputEntriesKept));
    int commandLines = 0;
    bool inputsOver = false;
    int result = 0;
    LockState lock = LockState::kNoLocks;
    {
        // Locked from the read to the end of a compaction, so that no append of another program
        // falls between the two. Without the lock the file is read and left as it is.
        StdFile file;
        const auto openForReading = [&](StdFile& f) { return f.Open(path.Data(), SF_READ | SF_REGULAR); };
        if (OpenLocked(file, path, openForReading, lock) != 0) return;
        // What the lists hold already is older than every record of the file.
        NewestEntries<std::string> commands(static_cast<size_t>(maxHist));
        for (int i = 0; i < CommandHistory.Count(); i++) {
            const Westring& text = *CommandHistory.At(i);
            commands.Meet(text.ToUtf8().Data(), false, [&] { return text; });
        }
        std::vector<NewestEntries<std::wstring>> inputs;
        inputs.reserve(INPUT_HISTORY_COUNT);
        for (int id = 0; id < INPUT_HISTORY_COUNT; id++) inputs.emplace_back(inputsKept);
        int inputRecords[INPUT_HISTORY_COUNT] = {};
        for (int id = 0; id < INPUT_HISTORY_COUNT; id++)
            for (int i = 0; i < InputHistories[id].Count(); i++) {
                const Westring& text = *InputHistories[id].At(i);
                inputs[id].Meet(InputKey(text), true, [&] { return text; });
            }
        RecordReader reader(file);
        std::string record;
        while ((result = reader.Next(record)) == 0) {
            const char* line = record.c_str();
            if (IsInputRecord(line)) {
                const int id = InputRecordId(line);
                const char* text = line + SeparatorIndex(line) + 1;
                if (id < 0 || !*text) continue;
                inputRecords[id]++;
                Westring entry(text);
                // The spelling met last is the one kept.
                inputs[id].Meet(InputKey(entry), true, [&] { return std::move(entry); });
                continue;
            }
            if (!line[0]) continue;
            commandLines++;
            // Equal bytes are equal texts: a command is decoded only when it is kept.
            const char* command = CommandStart(line);
            if (*command) commands.Meet(command, false, [&] { return Westring(command); });
        }
        commands.StoreInto(CommandHistory);
        for (int id = 0; id < INPUT_HISTORY_COUNT; id++) {
            if (static_cast<size_t>(inputRecords[id]) > inputsKept) inputsOver = true;
            inputs[id].StoreInto(InputHistories[id]);
        }
        // After a read error the unread rest would be lost: compact only a file read to its end,
        // and only one that no program appended to without the lock since (it gave up waiting).
        if (result == -1 && (commandLines > maxHist || inputsOver) && lock != LockState::kHeld &&
            ReadToItsEnd(file))
            CompactHistoryFile(path);
    }
    if (lock == LockState::kHeld) ReportLockHeldOnce(path);
}

void RemoveCommandFromHistoryFile(const Westring& command) {
    const Westring path = HistoryPath();
    StdFile input;
    LockState lock = LockState::kNoLocks;
    const auto openForReading = [&](StdFile& f) { return f.Open(path.Data(), SF_READ | SF_REGULAR); };
    if (OpenLocked(input, path, openForReading, lock, true) != 0) return;
    if (lock == LockState::kHeld) {
        // A rewrite without the lock could drop what the holder appends: left undone.
        input.Close();
        ShowMessageBox(Westring(L"History file locked by another program: the command stays in it"),
                       path.Data(), 0);
        return;
    }
    AtomicReplace replace(path.Data());
    if (replace.Error() != 0) return;
    RecordReader reader(input);
    std::string record;
    int result;
    while ((result = reader.Next(record)) == 0) {
        const char* line = record.c_str();
        if (!IsInputRecord(line) && wcscmp(Westring(line).Data(), command.Data()) == 0) continue;
        WriteRecord(replace.File(), line);
    }
    // A read error would drop the unread rest: keep the old file then. The input (and its lock) is
    // closed after the commit.
    if (result != -1)
        replace.Abandon();
    else
        replace.Commit();
}
