#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <unordered_set>
#include <cwctype>
#include <vector>

#include "console/input_history_hook.h"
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

// Typed commands can hold secrets, so a new history file is readable by its owner only.
int OpenForAppend(StdFile& file, const Westring& path) {
    // An open for writing waits for a reader when the name is a FIFO: only a regular file is taken.
    int result = file.Open(path.Data(), SF_WRITE | SF_APPEND | SF_REGULAR);
    if (result == ENOENT) {
        result = file.Open(path.Data(), SF_WRITE | SF_EXCLUSIVE);
        if (result == EEXIST) result = file.Open(path.Data(), SF_WRITE | SF_APPEND | SF_REGULAR);
    }
    return result;
}

// Every writer of the history file (this program and any other running at the same time) takes an
// exclusive flock on it: an append holds it for its record, a rewrite from before its read until its
// rename, so that no record appended in between is lost. A lock got on a file that a rewrite renamed
// away meanwhile is of no use: the caller opens the file now named and locks again.
bool LockStillNamedFile(StdFile& file, const Westring& path) {
    int result;
    while ((result = flock(file.Descriptor(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) return true;  // no locks on this file system: as before, unlocked
    struct stat opened, named;
    return fstat(file.Descriptor(), &opened) == 0 && stat(path.ToUtf8().Data(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Opens the file with `open` and locks it (see LockStillNamedFile): 0, or the error of the open.
template <typename Open>
int OpenLocked(StdFile& file, const Westring& path, Open open) {
    constexpr int kAttempts = 64;  // each failed one saw a rewrite by another program
    for (int attempt = 0;; attempt++) {
        const int error = open(file);
        if (error != 0) return error;
        if (LockStillNamedFile(file, path) || attempt + 1 >= kAttempts) return 0;
        file.Close();
    }
}

// One record per line: a CR or LF inside an entry (typed with Ctrl-Q) is written as a blank, so
// the entry can never end its line early and give the rest as a record of its own.
void WriteRecord(StdFile& file, const char* bytes) {
    std::string record(bytes);
    for (char& c : record)
        if (c == '\r' || c == '\n') c = ' ';
    file.Write(record.data(), static_cast<int>(record.size()));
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
    if (OpenLocked(file, path, [&](StdFile& f) { return OpenForAppend(f, path); }) != 0) return;
    WriteRecord(file, Westring(text).ToUtf8().Data());
    file.Close();
}

void InstallHistoryFileWriter() {
    SetInputHistoryFileWriter(WriteInputHistoryLine);
}

namespace {

// The records of one list as read from the file: spans of one buffer that holds their bytes, so
// that a file of millions of records costs one buffer and no allocation per record.
struct RecordSpans {
    std::vector<std::pair<size_t, size_t>> spans;  // start and length in the buffer

    void Add(std::string& buffer, const char* text, size_t length) {
        spans.emplace_back(buffer.size(), length);
        buffer.append(text, length);
    }
};

// Appends the records to the list as AddCommandHistory and AddInputHistory would one by one (an
// equal entry already there, or met again later, gives way to the later one), keeping only the
// newest `keep` entries. The walk goes from the newest record back and stops once that many are
// found, so only the entries kept are decoded and compared, however long the file. The key folds
// the text the way the list compares it; a text made empty by the prepare step is no entry.
template <typename Prepare, typename KeyOf>
void AppendNewest(WestringStore& list, const std::string& buffer, const RecordSpans& records, size_t keep,
                  Prepare prepare, KeyOf keyOf) {
    std::vector<Westring> kept;
    std::unordered_set<std::wstring> seen;
    const auto take = [&](Westring text) {
        if (text.Length() == 0 || !seen.insert(keyOf(text)).second) return;
        kept.push_back(std::move(text));
    };
    for (size_t i = records.spans.size(); i-- > 0 && kept.size() < keep;) {
        const auto& span = records.spans[i];
        take(prepare(Westring(buffer.substr(span.first, span.second).c_str())));
    }
    for (int i = list.Count(); i-- > 0 && kept.size() < keep;) take(*list.At(i));
    list.FreeAll();
    for (size_t i = kept.size(); i-- > 0;) list.Push(new Westring(std::move(kept[i])));
}

// Leading white space is no part of a command (as AddCommandHistory takes it).
Westring WithoutLeadingSpace(Westring command) {
    int start = 0;
    while (start < command.Length() && IsCommandBlank(command[start])) start++;
    return start == 0 ? command : command.Mid(start, command.Length() - start);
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
    {
        // Locked from the read to the end of a compaction, so that no append of another program
        // falls between the two.
        StdFile file;
        const auto openForReading = [&](StdFile& f) { return f.Open(path.Data(), SF_READ | SF_REGULAR); };
        if (OpenLocked(file, path, openForReading) != 0) return;
        std::string buffer;
        RecordSpans commands;
        RecordSpans inputs[INPUT_HISTORY_COUNT];
        RecordReader reader(file);
        std::string record;
        while ((result = reader.Next(record)) == 0) {
            const char* line = record.c_str();
            if (IsInputRecord(line)) {
                const int id = InputRecordId(line);
                const char* text = line + SeparatorIndex(line) + 1;
                if (id >= 0 && *text) inputs[id].Add(buffer, text, strlen(text));
                continue;
            }
            if (!line[0]) continue;
            commandLines++;
            commands.Add(buffer, line, strlen(line));
        }
        AppendNewest(CommandHistory, buffer, commands, static_cast<size_t>(maxHist), WithoutLeadingSpace,
                     [](const Westring& text) { return std::wstring(text.Data()); });
        for (int id = 0; id < INPUT_HISTORY_COUNT; id++) {
            if (inputs[id].spans.size() > inputsKept) inputsOver = true;
            AppendNewest(
                InputHistories[id], buffer, inputs[id], inputsKept, [](Westring text) { return text; },
                [](const Westring& text) {
                    std::wstring key(text.Data());
                    UpperCaseWide(key.data());
                    return key;
                });
        }
        // After a read error the unread rest would be lost: compact only a file read to its end.
        if (result == -1 && (commandLines > maxHist || inputsOver)) CompactHistoryFile(path);
    }
}

void RemoveCommandFromHistoryFile(const Westring& command) {
    const Westring path = HistoryPath();
    StdFile input;
    if (OpenLocked(input, path, [&](StdFile& f) { return f.Open(path.Data(), SF_READ | SF_REGULAR); }) != 0)
        return;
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
