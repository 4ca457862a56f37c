/*
 * Gives string fields copy and paste through two function pointers, which start at console
 * versions and can be swapped separately. Copying hands the text straight to the copier; pasting
 * asks the joiner for one line. The console joiner fetches the clipboard text and passes it to
 * JoinTextLines, which splits, trims and measures it before copying any characters.
 */
#include "console/field_clipboard.h"

#include <cwchar>
#include <new>
#include <utility>
#include <vector>

#include "console/console.h"

namespace {

void ConsoleCopy(const wchar_t* text) {
    if (Console) Console->SetClipboardText(text ? text : L"");
}

// With no console the text stays empty, and so does the result.
Westring ConsoleJoin(int maxLength) {
    Westring text;
    if (Console) Console->GetClipboardText(text);
    return JoinTextLines(text, maxLength);
}

ClipboardTextCopier copier = ConsoleCopy;
ClipboardLineJoiner joiner = ConsoleJoin;

}  // namespace

void SetFieldClipboard(ClipboardTextCopier newCopier, ClipboardLineJoiner newJoiner) {
    copier = newCopier ? newCopier : ConsoleCopy;
    joiner = newJoiner ? newJoiner : ConsoleJoin;
}

void FieldCopyTextToClipboard(const wchar_t* text) {
    copier(text);
}

Westring FieldJoinClipboardLines(int maxLength) {
    return joiner(maxLength);
}

Westring JoinTextLines(const Westring& text, int maxLength) {
    Westring joined;
    // Where each line starts and ends in the text; a text that ends with a line end has no empty
    // line after it.
    std::vector<std::pair<int, int>> lines;
    const wchar_t* p = text.Data();
    const int n = text.Length();
    try {
        int start = 0;
        for (int i = 0; i < n; i++) {
            if (p[i] != L'\r' && p[i] != L'\n') continue;
            lines.emplace_back(start, i);
            // Skips the second half of "\r\n" so the pair ends one line: "a\r\nb" gives (0,1) and
            // (3,4).
            if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') i++;
            start = i + 1;
        }
        if (start < n) lines.emplace_back(start, n);
    } catch (const std::bad_alloc&) {
        return joined;
    }
    // Only outer empty lines go; inner ones still get their blank, so "a\n\nb" becomes "a  b" with
    // two blanks.
    size_t first = 0, last = lines.size();
    while (first < last && lines[first].first == lines[first].second) first++;
    while (last > first && lines[last - 1].first == lines[last - 1].second) last--;
    // One blank between neighbours, summed in long long so the limit is tested before narrowing to
    // int.
    long long length = last > first ? static_cast<long long>(last - first) - 1 : 0;
    for (size_t i = first; i < last; i++) length += lines[i].second - lines[i].first;
    if (length > maxLength) return joined;
    try {
        joined.Init(static_cast<int>(length));
    } catch (const std::bad_alloc&) {
        return joined;
    }
    wchar_t* out = joined.Data();
    for (size_t i = first; i < last; i++) {
        if (i > first) *out++ = L' ';
        const int count = lines[i].second - lines[i].first;
        wmemcpy(out, p + lines[i].first, static_cast<size_t>(count));
        out += count;
    }
    *out = 0;
    return joined;
}
