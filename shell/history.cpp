#include "shell/history.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

WestringStore CommandHistory;
WestringStore DirectoryHistory;

int CommandCollection::CompareKeys(const wchar_t* a, const wchar_t* b) {
    return wcscmp(a, b);
}

bool CommandCollection::AddIfNew(const wchar_t* text) {
    int index = 0;
    if (Search(text, &index) == 0) return false;
    const size_t length = wcslen(text);
    auto* copy = static_cast<wchar_t*>(pool_.Alloc((length + 1) * sizeof(wchar_t)));
    if (!copy) return false;  // out of memory: fall back to the duplicate scan
    wmemcpy(copy, text, length + 1);
    Insert(copy);
    return true;
}

void AddCommandHistory(const wchar_t* command, bool noFile, CommandCollection* seen) {
    if (!command) return;
    while (*command && iswspace(static_cast<wint_t>(*command))) command++;
    if (!*command) return;
    if (!seen || !seen->AddIfNew(command)) {
        for (int i = CommandHistory.Count() - 1; i >= 0; i--) {
            if (wcscmp(CommandHistory.At(i)->Data(), command) == 0) {
                CommandHistory.Go(i);
                CommandHistory.FreeCurrent();
            }
        }
    }
    CommandHistory.Push(new Westring(command));
    if (!noFile) AppendHistoryLine(command);
}
