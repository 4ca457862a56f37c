#include "shell/history.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

WestringStore CommandHistory;
WestringStore DirectoryHistory;

void AddCommandHistory(const wchar_t* command, bool noFile) {
    if (!command) return;
    while (*command && iswspace(static_cast<wint_t>(*command))) command++;
    if (!*command) return;
    for (int i = CommandHistory.Count() - 1; i >= 0; i--) {
        if (wcscmp(CommandHistory.At(i)->Data(), command) == 0) {
            CommandHistory.Go(i);
            CommandHistory.FreeCurrent();
        }
    }
    CommandHistory.Push(new Westring(command));
    if (!noFile) AppendHistoryLine(command);
}
