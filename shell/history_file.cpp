#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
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
    int result = file.Open(path.Data(), SF_WRITE | SF_APPEND);
    if (result == ENOENT) {
        result = file.Open(path.Data(), SF_WRITE | SF_EXCLUSIVE);
        if (result == EEXIST) result = file.Open(path.Data(), SF_WRITE | SF_APPEND);
    }
    return result;
}

void WriteRecord(StdFile& file, const char* bytes) {
    file.Write(bytes, static_cast<int>(strlen(bytes)));
    file.Write("\r\n", 2);
}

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
        if (file.Open(path.Data(), SF_READ) != 0) return;
        CommandCollection seen;
        std::unique_ptr<char[]> line(new char[kLineBufferSize]);
        while ((result = file.ReadLine(line.get(), kLineBufferSize)) == 0) {
            if (IsInputRecord(line.get())) {
                const int id = InputRecordId(line.get());
                if (id >= 0) {
                    const char* text = line.get() + SeparatorIndex(line.get()) + 1;
                    AddInputHistory(Westring(text).Data(), id, true);
                }
                continue;
            }
            if (!line[0]) continue;
            AddCommandHistory(Westring(line.get()).Data(), true, &seen);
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
    if (input.Open(path.Data(), SF_READ) != 0) return;
    AtomicReplace replace(path.Data());
    if (replace.Error() != 0) return;
    std::unique_ptr<char[]> line(new char[kLineBufferSize]);
    int result;
    while ((result = input.ReadLine(line.get(), kLineBufferSize)) == 0) {
        if (!IsInputRecord(line.get()) && wcscmp(Westring(line.get()).Data(), command.Data()) == 0) continue;
        WriteRecord(replace.File(), line.get());
    }
    input.Close();
    // A read error would drop the unread rest: keep the old file then.
    if (result != -1)
        replace.Abandon();
    else
        replace.Commit();
}
