#include "viewer_editor/clipboard_store.h"

#include "foundation/clipboard_hook.h"

WestringStore ClipboardStore;

void CopyTextToClipboard(const wchar_t* text) {
    ClipboardStore.FreeAll();
    ClipboardStore.Push(new Westring(text ? text : L""));
    PutClipboardLines(ClipboardStore);
}

Westring JoinClipboardLines() {
    WestringStore fresh;
    if (GetClipboardLines(fresh)) {
        ClipboardStore.FreeAll();
        while (fresh.Count() > 0) {
            fresh.Go(0);
            ClipboardStore.Push(fresh.DetachCurrent());
        }
    }
    int first = 0, end = ClipboardStore.Count();
    while (first < end && ClipboardStore.At(first)->Length() == 0) ++first;
    while (end > first && ClipboardStore.At(end - 1)->Length() == 0) --end;
    Westring joined;
    for (int i = first; i < end; ++i) {
        if (i > first) joined += L' ';
        joined += *ClipboardStore.At(i);
    }
    return joined;
}

void SplitIntoLines(const Westring& text, WestringStore& lines) {
    lines.FreeAll();
    const int length = text.Length();
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != L'\n') continue;
        int end = i;
        if (i < length && end > start && text[end - 1] == L'\r') --end;
        Westring* line = new Westring;
        line->Assign(text.Data() + start, end - start);
        lines.Push(line);
        start = i + 1;
    }
}
