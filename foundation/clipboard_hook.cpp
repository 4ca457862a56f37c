#include "foundation/clipboard_hook.h"

#include <atomic>

#include "foundation/foundation_settings.h"

namespace {

std::atomic<ClipboardReadHook> read_hook{nullptr};
std::atomic<ClipboardWriteHook> write_hook{nullptr};
std::atomic<uint64_t> generation{0};
// A hash of the text last given to the selection: reading it back is no new text.
std::atomic<uint64_t> put_hash{0};

uint64_t HashText(const wchar_t* text, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint32_t>(text[i])) * 1099511628211ull;
    return hash;
}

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
    if (HashText(text.Data(), static_cast<size_t>(text.Length())) != put_hash) {
        put_hash = 0;
        ++generation;
    }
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
    ++generation;
    put_hash = 0;
    ClipboardWriteHook write = write_hook;
    if (!CurrentFoundationSettings().PMClip || !write) return;
    // Room for the whole text at once: growing it step by step would need half as much again.
    long long length = lines.Count() > 0 ? lines.Count() - 1 : 0;
    for (int i = 0; i < lines.Count(); ++i) length += lines.At(i)->Length();
    if (length > 0x7FFFFFF0) return;  // more than one text can hold
    Westring text;
    text.Reserve(static_cast<int>(length));
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) text += L'\n';
        text += *lines.At(i);
    }
    const uint64_t hash = HashText(text.Data(), static_cast<size_t>(text.Length()));
    write(text.Data());
    put_hash = hash;
}

uint64_t ClipboardGeneration() {
    return generation;
}
