#include <cstring>

#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "viewer_editor/editor.h"

EditorHooks editorHooks;

namespace {

// A line may hold at most this many characters less one.
constexpr int kLineLimit = 65536;

int TabStop() {
    return TabWidth > 0 ? TabWidth : 8;
}

}  // namespace

WestringStore& EditorClipboard() {
    static WestringStore own;
    return editorHooks.clipboard ? *editorHooks.clipboard : own;
}

void RefreshEditorClipboard() {
    WestringStore selection;
    if (!GetClipboardLines(selection)) return;
    WestringStore& store = EditorClipboard();
    store.FreeAll();
    for (Westring* line = selection.First(); line; line = selection.Next()) store.Push(new Westring(*line));
}

void SplitTextIntoLines(const Westring& text, std::vector<Westring>& lines) {
    lines.clear();
    const wchar_t* p = text.Data();
    const int n = text.Length();
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && p[i] != L'\n') continue;
        int end = i;
        if (i < n && end > start && p[end - 1] == L'\r') --end;
        Westring line;
        line.Assign(p + start, end - start);
        lines.push_back(line);
        start = i + 1;
    }
}

int ExpandedColumn(const wchar_t* text, int n) {
    const int tab = TabStop();
    int column = 0;
    for (int i = 0; i < n && text[i]; ++i) column = text[i] == L'\t' ? (column / tab + 1) * tab : column + 1;
    return column;
}

int ColumnToIndex(const wchar_t* text, int* column, int shift) {
    const int tab = TabStop();
    const int target = *column + shift;
    int at = 0, i = 0;
    while (text[i] && at < target) {
        int next = text[i] == L'\t' ? (at / tab + 1) * tab : at + 1;
        if (next > target) {
            *column = at - shift;
            return i;
        }
        at = next;
        ++i;
    }
    return i;
}

const wchar_t* CEditor::Widen(int line) const {
    EditorLine& entry = const_cast<EditorLine&>(lines[line]);
    const auto* bytes = static_cast<const unsigned char*>(entry.data);
    auto* wide =
        static_cast<wchar_t*>(pool->Alloc(sizeof(wchar_t) * (static_cast<size_t>(entry.length) + 1)));
    if (!wide) {
        // Out of memory: a copy that lives until the next such failure.
        static std::vector<wchar_t> fallback;
        fallback.assign(bytes, bytes + entry.length);
        fallback.push_back(0);
        return fallback.data();
    }
    for (int i = 0; i <= entry.length; ++i) wide[i] = bytes[i];
    entry.data = wide;
    entry.narrow = false;
    return wide;
}

const wchar_t* CEditor::LineView(int line, std::vector<wchar_t>& scratch) const {
    const EditorLine& entry = lines[line];
    if (!entry.narrow) return static_cast<const wchar_t*>(entry.data);
    const auto* bytes = static_cast<const unsigned char*>(entry.data);
    scratch.assign(bytes, bytes + entry.length + 1);
    return scratch.data();
}

Westring CEditor::LineString(int line) const {
    Westring text;
    text.Assign(LineText(line), lines[line].length);
    return text;
}

bool CEditor::SetLine(int line, const wchar_t* text, int length) {
    auto* copy = static_cast<wchar_t*>(pool->Alloc(sizeof(wchar_t) * (static_cast<size_t>(length) + 1)));
    if (!copy) return false;
    if (length > 0) std::memcpy(copy, text, sizeof(wchar_t) * length);
    copy[length] = 0;
    lines[line] = EditorLine{copy, length, false, lines[line].bareLf};
    return true;
}

bool CEditor::InsertLineAt(int line, const wchar_t* text, int length) {
    lines.insert(lines.begin() + line, EditorLine{L"", 0});
    return SetLine(line, text, length);
}

void CEditor::RemoveLines(int line, int count) {
    if (count <= 0) return;
    lines.erase(lines.begin() + line, lines.begin() + line + count);
    if (lines.empty()) lines.push_back(EditorLine{L"", 0});
}

Westring CEditor::WholeText() const {
    Westring text;
    for (int i = 0; i < LineCount(); ++i) {
        if (i > 0) text += L'\n';
        text += LineString(i);
    }
    return text;
}

Westring CEditor::BlockText(TextPos start, TextPos end) const {
    Westring text;
    if (start.line == end.line) {
        text.Assign(LineText(start.line) + start.index, end.index - start.index);
        return text;
    }
    text.Assign(LineText(start.line) + start.index, LineLength(start.line) - start.index);
    for (int line = start.line + 1; line < end.line; ++line) {
        text += Westring(L"\r\n");
        text += LineString(line);
    }
    text += Westring(L"\r\n");
    Westring last;
    last.Assign(LineText(end.line), end.index);
    text += last;
    return text;
}

void CEditor::DeleteBlockText(TextPos start, TextPos end) {
    Westring joined;
    joined.Assign(LineText(start.line), start.index);
    Westring rest;
    rest.Assign(LineText(end.line) + end.index, LineLength(end.line) - end.index);
    joined += rest;
    SetLine(start.line, joined.Data(), joined.Length());
    // The joined line ends where the end line ended.
    lines[start.line].bareLf = lines[end.line].bareLf;
    if (end.line > start.line) RemoveLines(start.line + 1, end.line - start.line);
    blockMarked = false;
    modified = true;
}

void CEditor::DeleteBlock() {
    TextPos start = blockStart;
    DeleteBlockText(blockStart, blockEnd);
    SetCursor(start);
    redrawAll = true;
}

bool CEditor::InsertLines(TextPos at, const std::vector<Westring>& text, TextPos& end) {
    if (text.empty()) return false;
    const int n = static_cast<int>(text.size());
    const int length = LineLength(at.line);
    if (length + text[0].Length() >= kLineLimit) return false;
    if (n > 1 && length - at.index + text[n - 1].Length() >= kLineLimit) return false;
    Westring before, after;
    before.Assign(LineText(at.line), at.index);
    after.Assign(LineText(at.line) + at.index, length - at.index);
    if (n == 1) {
        Westring line = before + text[0] + after;
        SetLine(at.line, line.Data(), line.Length());
        end = TextPos{at.line, at.index + text[0].Length()};
    } else {
        lines.insert(lines.begin() + at.line + 1, static_cast<size_t>(n - 1), EditorLine{L"", 0});
        Westring first = before + text[0];
        SetLine(at.line, first.Data(), first.Length());
        for (int i = 1; i < n - 1; ++i) SetLine(at.line + i, text[i].Data(), text[i].Length());
        Westring last = text[n - 1] + after;
        SetLine(at.line + n - 1, last.Data(), last.Length());
        // The line's own end now ends the last inserted line; the others take the text's.
        lines[at.line + n - 1].bareLf = lines[at.line].bareLf;
        lines[at.line].bareLf = false;
        end = TextPos{at.line + n - 1, text[n - 1].Length()};
    }
    modified = true;
    return true;
}
