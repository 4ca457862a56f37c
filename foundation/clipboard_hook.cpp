#include "foundation/clipboard_hook.h"

#include <atomic>

#include "foundation/foundation_settings.h"

namespace {

std::atomic<ClipboardReadHook> read_hook{nullptr};
std::atomic<ClipboardWriteHook> write_hook{nullptr};

}  // namespace

void InstallClipboardHooks(ClipboardReadHook read, ClipboardWriteHook write) {
    read_hook = read;
    write_hook = write;
}

bool GetClipboardLines(WestringStore& lines) {
    ClipboardReadHook read = read_hook;
    if (!CurrentFoundationSettings().PMClip || !read) return false;
    Westring text;
    if (!read(text) || text.Length() == 0) return false;
    const wchar_t* start = text.Data();
    for (;;) {
        const wchar_t* end = start;
        while (*end && *end != L'\n') ++end;
        // A CR LF source: the CR before the LF is part of the line end, not of the line.
        const wchar_t* lineEnd = *end && end > start && end[-1] == L'\r' ? end - 1 : end;
        Westring* line = new Westring;
        line->Assign(start, static_cast<int>(lineEnd - start));
        lines.Push(line);
        if (!*end) break;
        start = end + 1;
    }
    return true;
}

void PutClipboardLines(WestringStore& lines) {
    ClipboardWriteHook write = write_hook;
    if (!CurrentFoundationSettings().PMClip || !write) return;
    Westring text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) text += L'\n';
        text += *lines.At(i);
    }
    write(text.Data());
}
