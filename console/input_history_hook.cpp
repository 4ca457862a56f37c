/*
 * Keeps each history list free of case-insensitive duplicates by removing matches before
 * appending, then optionally passes the text to the file writer.
 */
#include "console/input_history_hook.h"

#include <cwchar>

#include "foundation/case_fold.h"

WestringStore InputHistories[INPUT_HISTORY_COUNT];

namespace {

InputHistoryFileWriter fileWriter = nullptr;

}  // namespace

void SetInputHistoryFileWriter(InputHistoryFileWriter writer) {
    fileWriter = writer;
}

void AddInputHistory(const wchar_t* text, int id, bool noFile) {
    if (!text || !*text || id < 0 || id >= INPUT_HISTORY_COUNT) return;
    WestringStore& list = InputHistories[id];
    // Goes backwards so that removing an entry does not move those still to be checked.
    for (int i = list.Count() - 1; i >= 0; i--) {
        const Westring* entry = static_cast<const Westring*>(list.At(i));
        if (entry && CompareNoCase(entry->Data(), text) == 0) {
            list.Go(i);
            list.FreeCurrent();
        }
    }
    list.Push(new Westring(text));
    if (!noFile && fileWriter) fileWriter(text, id);
}
