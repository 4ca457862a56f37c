/*
 * Holds the two history lists and adds commands, moving a repeated one to the newest place.
 */
#include "shell/history.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "foundation/shell_quote.h"

WestringStore CommandHistory;
WestringStore DirectoryHistory;

void AddCommandHistory(const wchar_t* command, bool noFile) {
    if (!command) return;
    while (*command && IsCommandBlank(*command)) command++;
    if (!*command) return;
    // Runs backwards because removal shifts later entries. The command must not point into this
    // list: an equal entry is freed before the text is copied.
    for (int i = CommandHistory.Count() - 1; i >= 0; i--) {
        if (wcscmp(CommandHistory.At(i)->Data(), command) == 0) {
            CommandHistory.Go(i);
            CommandHistory.FreeCurrent();
        }
    }
    CommandHistory.Push(new Westring(command));
    if (!noFile) AppendHistoryLine(command);
}
