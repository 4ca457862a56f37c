#include "console/field_clipboard.h"

#include <vector>

#include "console/console.h"

namespace {

void ConsoleCopy(const wchar_t* text) {
    if (Console) Console->SetClipboardText(text ? text : L"");
}

Westring ConsoleJoin() {
    Westring text;
    if (Console) Console->GetClipboardText(text);
    return JoinTextLines(text);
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

Westring FieldJoinClipboardLines() {
    return joiner();
}

Westring JoinTextLines(const Westring& text) {
    std::vector<Westring> lines;
    Westring line;
    const wchar_t* p = text.Data();
    int n = text.Length();
    for (int i = 0; i < n; i++) {
        if (p[i] == L'\r' || p[i] == L'\n') {
            if (p[i] == L'\r' && i + 1 < n && p[i + 1] == L'\n') i++;
            lines.push_back(line);
            line = L"";
        } else {
            line += p[i];
        }
    }
    if (line.Length() > 0) lines.push_back(line);
    size_t first = 0, last = lines.size();
    while (first < last && lines[first].Length() == 0) first++;
    while (last > first && lines[last - 1].Length() == 0) last--;
    Westring joined;
    for (size_t i = first; i < last; i++) {
        if (i > first) joined += L' ';
        joined += lines[i];
    }
    return joined;
}
