#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "console/input_history_hook.h"
#include "console/settings.h"
#include "foundation/atomic_replace.h"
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

// One record per line: a CR or LF inside an entry (typed with Ctrl-Q) is written as a blank, so
// the entry can never end its line early and give the rest as a record of its own.
void WriteRecord(StdFile& file, const char* bytes) {
    std::string record(bytes);
    for (char& c : record)
        if (c == '\r' || c == '\n') c = ' ';
    file.Write(record.data(), static_cast<int>(record.size()));
    file.Write("\r\n", 2);
}

// Reads the history file record by record, cut only at LF (the CRs before it dropped). A line
// longer than a record may be is passed over whole: read in pieces, its tail would count as a
// record of its own. A NUL byte ends what is taken of a line, not the line.
class RecordReader {
public:
    explicit RecordReader(StdFile& file) : file_(file), chunk_(new char[kLineBufferSize]) {}

    // 0 with the next record's bytes, -1 at the end of the file, or the errno of a read error.
    int Next(std::string& record) {
        for (;;) {
            bool overLong = false;
            int result = NextLine(record, &overLong);
            if (result != 0) return result;
            while (!record.empty() && record.back() == '\r') record.pop_back();
            if (overLong || record.size() > kMaxRecordBytes) continue;
            const size_t nul = record.find('\0');
            if (nul != std::string::npos) record.resize(nul);
            return 0;
        }
    }

private:
    static constexpr size_t kMaxRecordBytes = kLineBufferSize - 1;

    // The bytes of the next line without its LF, at most one more than a record and its CR.
    int NextLine(std::string& line, bool* overLong) {
        line.clear();
        bool any = false;
        for (;;) {
            if (index_ >= fill_) {
                int result = file_.Read(chunk_.get(), kLineBufferSize, &fill_);
                index_ = 0;
                if (result > 0) return result;
                if (fill_ == 0) return any ? 0 : -1;  // the last line may lack its LF
            }
            any = true;
            const char* start = chunk_.get() + index_;
            const char* end =
                static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(fill_ - index_)));
            const int length = end ? static_cast<int>(end - start) : fill_ - index_;
            const size_t room = kMaxRecordBytes + 2 - std::min(line.size(), kMaxRecordBytes + 2);
            if (static_cast<size_t>(length) > room) *overLong = true;
            line.append(start, std::min(static_cast<size_t>(length), room));
            index_ += length + (end ? 1 : 0);
            if (end) return 0;
        }
    }

    StdFile& file_;
    std::unique_ptr<char[]> chunk_;
    int fill_ = 0, index_ = 0;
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

void DropOldestCommands(int keep) {
    const int count = CommandHistory.Count();
    if (count <= keep) return;
    // Copy the kept ones out instead of freeing from the front, which would move the whole array
    // once per dropped entry.
    std::vector<std::unique_ptr<Westring>> kept;
    for (int i = count - keep; i < count; i++) kept.emplace_back(new Westring(*CommandHistory.At(i)));
    CommandHistory.FreeAll();
    for (auto& entry : kept) CommandHistory.Push(entry.release());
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
    if (OpenForAppend(file, HistoryPath()) != 0) return;
    WriteRecord(file, Westring(text).ToUtf8().Data());
    file.Close();
}

void InstallHistoryFileWriter() {
    SetInputHistoryFileWriter(WriteInputHistoryLine);
}

void LoadHistory() {
    InstallHistoryFileWriter();
    const Westring path = HistoryPath();
    int commandLines = 0;
    int result = 0;
    {
        StdFile file;
        if (file.Open(path.Data(), SF_READ | SF_REGULAR) != 0) return;
        CommandCollection seen;
        RecordReader reader(file);
        std::string record;
        while ((result = reader.Next(record)) == 0) {
            const char* line = record.c_str();
            if (IsInputRecord(line)) {
                const int id = InputRecordId(line);
                if (id >= 0) {
                    const char* text = line + SeparatorIndex(line) + 1;
                    AddInputHistory(Westring(text).Data(), id, true);
                }
                continue;
            }
            if (!line[0]) continue;
            AddCommandHistory(Westring(line).Data(), true, &seen);
            commandLines++;
        }
    }
    const int maxHist = EffectiveMaxHist();
    // After a read error the unread rest would be lost: compact only a file read to its end.
    if (result == -1 && commandLines > maxHist) {
        DropOldestCommands(maxHist);
        CompactHistoryFile(path);
    }
}

void RemoveCommandFromHistoryFile(const Westring& command) {
    const Westring path = HistoryPath();
    StdFile input;
    if (input.Open(path.Data(), SF_READ | SF_REGULAR) != 0) return;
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
    input.Close();
    // A read error would drop the unread rest: keep the old file then.
    if (result != -1)
        replace.Abandon();
    else
        replace.Commit();
}
