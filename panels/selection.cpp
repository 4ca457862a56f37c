/*
 * Marks and unmarks panel entries while keeping the panel's count and byte total of selected
 * entries in step with the marks. Single, whole-panel and group selection go through SelectEntry,
 * which refuses ".." and redraws the line if it is visible; RestoreSelection changes the marks
 * directly and redraws once at the end. SelectGroup asks for an expression in a dialog and hands
 * it to SelectGroupEntries.
 */
#include "panels/selection.h"

#include <cstdio>
#include <cwchar>

#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/entry.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"

namespace {

bool SelectionAllowed(const TPanel& panel) {
    return panel.info != 1 && panel.displayMode != kModeTree && panel.displayMode != kModeTreeDialog;
}

// Call it only when the mark really changes: marking a 500-byte file twice would count two entries
// and 1000 bytes. The entry's size must also stay the same between marking and unmarking, or the
// total drifts.
void SetMark(TPanel& panel, entry& e, bool selected) {
    e.selected = selected ? 1 : 0;
    if (selected) {
        panel.selectedCount++;
        panel.selectedBytes += SelectionBytes(e);
    } else {
        panel.selectedCount--;
        panel.selectedBytes -= SelectionBytes(e);
    }
}

void DrawEntryIfVisible(TPanel& panel, int index) {
    if (!panel.shown || panel.window == nullptr || panel.window->IsHidden()) return;
    const int offset = index - panel.topIndex;
    if (offset < 0 || offset >= panel.visibleCells) return;
    int x, y, width;
    EntryCellPosition(x, y, width, panel.displayMode, offset);
    DrawPanelLine(x, y, panel, index, 0, nullptr);
}

bool IsDirectory(const entry& e) {
    return (e.flags & ENTRY_DIRECTORY) != 0;
}

}  // namespace

// A size of zero or less adds nothing, which also keeps a negative size from becoming a huge
// unsigned number.
uint64_t SelectionBytes(const entry& e) {
    return e.size > 0 ? static_cast<uint64_t>(e.size) : 0;
}

bool IsEAFileName(const wchar_t* name) {
    return std::wcscmp(name, L"EA DATA. SF") == 0 || std::wcscmp(name, L"WP ROOT. SF") == 0;
}

void SelectEntry(TPanel& panel, int index, signed char how) {
    if (!SelectionAllowed(panel) || index < 0 || index >= panel.count || panel.entries == nullptr) return;
    entry& e = *panel.entries[index];
    if (IsDotDotName(e.name)) return;
    bool selected = e.selected != 0;
    // A positive how selects, a negative one unselects and 0 inverts; returning when nothing would
    // change keeps the totals right.
    if ((how > 0 && selected) || (how < 0 && !selected)) return;
    SetMark(panel, e, !selected);
    DrawEntryIfVisible(panel, index);
}

void SelectAllEntries(TPanel& panel, signed char how, unsigned modifiers) {
    if (!panel.shown) return;
    const bool unselect = how < 0;
    // Bit 0 of modifiers inverts TagDirs: with TagDirs on and the bit set, directories are left
    // out. Unselecting takes them in regardless, so no marked directory is left behind.
    const bool directories = unselect || TagDirs != ((modifiers & 1) != 0);
    for (int i = 0; i < panel.count; ++i) {
        const entry& e = *panel.entries[i];
        if (IsDirectory(e) && !directories) continue;
        if (!unselect && IsEAFileName(e.name)) continue;
        SelectEntry(panel, i, how);
    }
}

Westring& GroupExpression() {
    static Westring expression(L"*");
    return expression;
}

int SelectGroupEntries(TPanel& panel, const wchar_t* expression, signed char how, bool withDirectories) {
    // Parsed once for the whole panel.
    const CompiledFilter filter(expression);
    if (!filter.Valid()) return -1;
    const bool unselect = how < 0;
    int changed = 0;
    for (int i = 0; i < panel.count; ++i) {
        const entry& e = *panel.entries[i];
        if (IsDirectory(e) && !withDirectories) continue;
        if (!unselect && IsEAFileName(e.name)) continue;
        if (filter.Evaluate(e) == 0) continue;
        const bool before = e.selected != 0;
        SelectEntry(panel, i, how);
        // SelectEntry may refuse, as it does for "..", so the mark is compared before and after
        // rather than each match being counted.
        if ((e.selected != 0) != before) ++changed;
    }
    return changed;
}

void RestoreSelection(TPanel& panel) {
    if (!SelectionAllowed(panel)) return;
    for (int i = 0; i < panel.count; ++i) {
        entry& e = *panel.entries[i];
        if (IsDotDotName(e.name)) continue;  // never selected, whatever mark it carries
        // The saved mark is left as it is, so restoring again gives the same selection.
        if ((e.selected != 0) != (e.savedSelection != 0)) SetMark(panel, e, e.savedSelection != 0);
    }
    RedrawPanel(panel);
}

namespace {

constexpr KeyCode kAltD = 0x10020;

void WriteGroupTitle(Dialog& dialog, signed char how, bool directories, ColourAttr colour) {
    char title[40];
    // Padding to 12, the length of "/directories", lets blanks cover that word when Alt-D turns it
    // off.
    std::snprintf(title, sizeof title, "%s the files%-12s", how < 0 ? "Unselect" : "Select",
                  directories ? "/directories" : "");
    dialog.WriteText8(1, 0, title, colour);
}

}  // namespace

void SelectGroup(TPanel& panel, signed char how, unsigned modifiers) {
    bool directories = TagDirs != ((modifiers & 1) != 0);
    if (!directories && how < 0) directories = true;
    // A copy is edited, so Esc leaves the last accepted expression for the next time.
    Westring expression = GroupExpression();
    {
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        Dialog dialog(-1, 6, 34, 10, colour);
        WriteGroupTitle(dialog, how, directories, colour);
        dialog.AddStringField(1, 1, 1, &expression, 30, -1, 4);
        dialog.AddStaticText(19, 3, " Alt-D=Dirs ", colour);
        dialog.AddExitKey(kAltD);
        for (;;) {
            const int code = dialog.Run();
            if (code == KEYCODE_ESC) return;
            if (code == kAltD) {
                directories = !directories;
                WriteGroupTitle(dialog, how, directories, colour);
                continue;
            }
            // Only the syntax matters here: whether "test" matches is ignored, and -1 keeps the
            // dialog open so that the text can be corrected.
            if (MatchFilterName(expression.Data(), L"test") == -1) {
                ShowMessageBox(L"Syntax error in search expression", expression.Data(), 0);
                continue;
            }
            break;
        }
        // The dialog goes (putting back what it covered) before the entries are drawn again.
    }
    GroupExpression() = expression;
    SelectGroupEntries(panel, expression.Data(), how, directories);
}
