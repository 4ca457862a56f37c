#include "panels/file_ops/case_date.h"

#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/dir_search.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/word_chars.h"
#include "panels/date_order.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"

namespace {

bool IsDigitChar(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

Westring SelectionText(const TPanel& panel) {
    if (panel.selectedCount > 0)
        return Westring(
            Estring::Format("%d file%s", panel.selectedCount, panel.selectedCount == 1 ? "" : "s").Data());
    const entry* current = panel.Current();
    Westring name(current ? current->name : L"");
    ShortenPath(name, 26);
    return name;
}

// A processed entry leaves the selection and keeps its saved mark for Restore Selection.
void MarkProcessed(TPanel& panel, entry* item) {
    if (!item->selected) return;
    item->selected = 0;
    item->savedSelection = 1;
    if (panel.selectedCount > 0) panel.selectedCount--;
    const uint64_t bytes = SelectionBytes(*item);
    panel.selectedBytes = panel.selectedBytes >= bytes ? panel.selectedBytes - bytes : 0;
}

// Renames old to new; a change of case alone on the same file (a file system that ignores case)
// renames directly, since the new name "exists" as the old one.
int RenameForCase(const Westring& from, const Westring& to) {
    struct stat a, b;
    if (lstat(from.ToUtf8().Data(), &a) == 0 && lstat(to.ToUtf8().Data(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return rename(from.ToUtf8().Data(), to.ToUtf8().Data()) == 0 ? 0 : errno;
    return RenamePath(from.Data(), to.Data());
}

}  // namespace

bool IsNameLetter(wchar_t c) {
    if (c < 128) return isalpha(static_cast<int>(c)) != 0;
    return IsWordChar(c);
}

void ConvertCase(Westring& text, char mode) {
    const int n = text.Length();
    if (n == 0) return;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[static_cast<size_t>(n) + 1]);
    for (int i = 0; i < n; i++) buffer[i] = text[i];
    buffer[n] = 0;
    if (mode == 'l') {
        LowerCaseWide(buffer.get());
    } else if (mode == 'u') {
        UpperCaseWide(buffer.get());
    } else if (mode == 'm') {
        bool wordStart = true;
        for (int i = 0; i < n; i++) {
            const wchar_t c = text[i];  // tested as it was before the conversion
            if (IsNameLetter(c)) {
                if (wordStart) {
                    buffer[i] = UpperChar(c);
                    wordStart = false;
                    if (i + 1 < n && text[i + 1] == L'\'') {
                        int letters = 0;
                        while (i + 2 + letters < n && IsNameLetter(text[i + 2 + letters])) letters++;
                        bool ll =
                            letters == 2 && LowerChar(text[i + 2]) == L'l' && LowerChar(text[i + 3]) == L'l';
                        if (letters >= 2 && !ll) wordStart = true;
                    }
                } else {
                    buffer[i] = LowerChar(c);
                }
            } else if (IsDigitChar(c)) {
                wordStart = false;
            } else if (c != L'\'') {
                wordStart = true;
            }
        }
    } else {
        return;
    }
    text = Westring(buffer.get());
}

int ChangeEntryCase(const Westring& directory, entry* item, char nameMode, char extensionMode) {
    if (!item) return 0;
    const bool isDirectory = (item->flags & ENTRY_DIRECTORY) != 0;
    const Westring old(item->name);
    Westring current = old;
    int result = 0;
    if (isDirectory ? CaseModDirs : CaseModFiles) {
        const wchar_t* dot = wcsrchr(old.Data(), L'.');
        Westring name = dot ? old.Left(static_cast<int>(dot - old.Data())) : old;
        Westring extension(dot ? dot : L"");
        ConvertCase(name, nameMode);
        ConvertCase(extension, extensionMode);
        Westring changed = name + extension;
        if (wcscmp(changed.Data(), old.Data()) != 0) {
            const Westring base = directory.WithTrailingSlash();
            for (;;) {
                int code = RenameForCase(base + old, base + changed);
                if (code == 0) {
                    current = changed;
                    break;
                }
                int done = 0;
                FileErrorBox(&code, &done, old.Data(), nullptr);
                if (code < 0) return -1;
                if (done) {
                    result = code;
                    break;
                }
            }
        }
    }
    if (result < 0 || !CaseModRecurse || !isDirectory || (item->flags & ENTRY_LINK)) return result;

    const Westring inner = directory.WithTrailingSlash() + current;
    Dialog status(-1, -2, 60, 5, ScreenColours[COLOUR_MESSAGES]);
    status.WriteTextCentred(-1, L" Changing file case ", ScreenColours[COLOUR_MESSAGES]);
    Westring shown = inner;
    ShortenPath(shown, 36);
    status.WriteTextCentred(1, (Westring(L"Processing files in ") + shown).Data(),
                            ScreenColours[COLOUR_MESSAGES]);
    status.Show();
    if (Console) Console->SetCursorSize(0);
    // The names are taken first: a directory read while its entries are renamed may list one twice.
    std::vector<std::unique_ptr<entry, void (*)(entry*)>> items;
    {
        CDirSearch search(L"");
        entry* found = nullptr;
        int code = FindFirst(search, (inner.WithTrailingSlash() + L"*").Data(), 0x0B, &found);
        while (code == 0 && found) {
            if (wcscmp(found->name, L".") != 0 && wcscmp(found->name, L"..") != 0) {
                entry* copy = NewEntry(found->name);
                const size_t nameOffset = offsetof(entry, name);
                memcpy(static_cast<void*>(copy), found, nameOffset);
                items.emplace_back(copy, FreeEntry);
            }
            found = nullptr;
            code = FindNext(search, &found);
        }
    }
    int looked = 0;
    for (auto& item : items) {
        int inside = ChangeEntryCase(inner, item.get(), nameMode, extensionMode);
        looked++;
        status.WriteTextCentred(2, Westring(std::to_wstring(looked).c_str()).Data(),
                                ScreenColours[COLOUR_MESSAGES]);
        if (inside < 0) return inside;
        if (Console && Console->EscPressed()) return -1;
    }
    return result;
}

void ChangeCaseCommand(TPanel* panel) {
    if (!panel || panel->count == 0) return;
    const char* mode = CaseMod.Data();
    int nameMode = mode[0] ? mode[0] : 'l';
    int extensionMode = mode[0] && mode[1] ? mode[1] : 'l';
    char recurse = CaseModRecurse, dirs = CaseModDirs, files = CaseModFiles;
    int answer;
    {
        Dialog dialog(-1, -4, 36, 17, ScreenColours[COLOUR_MESSAGES]);
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        dialog.WriteTextCentred8(0, "Change case of", colour);
        dialog.WriteTextCentred(1, SelectionText(*panel).Data(), colour);
        dialog.WriteText8(2, 3, "Name", colour);
        dialog.WriteText8(15, 3, "Extension", colour);
        static const int values[4] = {'l', 'u', 'm', 'n'};
        static const char* nameLabels[4] = {"_Lower", "_Upper", "_Mixed", "_None"};
        static const char* extensionLabels[4] = {"Lo_wer", "U_pper", "M_ixed", "Non_e"};
        for (int i = 0; i < 4; i++)
            dialog.AddRadioButton(2, 5 + i, i == 0, &nameMode, values[i], nameLabels[i]);
        for (int i = 0; i < 4; i++)
            dialog.AddRadioButton(15, 5 + i, i == 0, &extensionMode, values[i], extensionLabels[i]);
        dialog.AddCheckBox(2, 10, 1, &recurse, "Recurse into directories", true);
        dialog.AddCheckBox(2, 11, 1, &dirs, "Change directories", true);
        dialog.AddCheckBox(2, 12, 1, &files, "Change files", true);
        dialog.AddPushButton(8, 14, 1, KEYCODE_ENTER, "_OK");
        dialog.AddPushButton(16, 14, 0, KEYCODE_ESC, "Cancel");
        answer = dialog.Run();
        dialog.StoreAll();
    }
    char chosen[3] = {static_cast<char>(nameMode), static_cast<char>(extensionMode), 0};
    CaseMod = Estring(chosen);
    if (answer == KEYCODE_ESC) return;
    CaseModRecurse = recurse != 0;
    CaseModDirs = dirs != 0;
    CaseModFiles = files != 0;
    ResetBatchAnswers();

    const Westring directory = GetPanelDir(*panel);
    if (panel->selectedCount > 0) {
        Dialog status(-1, -4, 60, 5, ScreenColours[COLOUR_MESSAGES]);
        status.WriteTextCentred(-1, L" Changing file case ", ScreenColours[COLOUR_MESSAGES]);
        Westring shown = directory;
        ShortenPath(shown, 56);
        status.WriteTextCentred(0, shown.Data(), ScreenColours[COLOUR_MESSAGES]);
        float fraction = 0;
        status.AddProgressIndicator(1, 2, 56, &fraction);
        status.Show();
        if (Console) Console->SetCursorSize(0);
        const int total = panel->selectedCount;
        int done = 0;
        for (int i = 0; i < panel->count; i++) {
            entry* item = panel->entries[i];
            if (!item || !item->selected) continue;
            int result = ChangeEntryCase(directory, item, chosen[0], chosen[1]);
            if (result < 0) break;
            MarkProcessed(*panel, item);
            fraction = static_cast<float>(++done) / static_cast<float>(total > 0 ? total : 1);
            status.Redraw(-1);
            if (Console && Console->EscPressed()) break;
        }
    } else {
        ChangeEntryCase(directory, panel->Current(), chosen[0], chosen[1]);
    }
    RereadPanels();
}

void To12Hour(int& hour, int& pm) {
    if (TimeMode != 12) return;
    pm = hour > 11 ? 1 : 0;
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
}

int From12Hour(int hour, int pm) {
    if (pm && hour >= 1 && hour <= 11) return hour + 12;
    if (!pm && hour == 12) return 0;
    return hour;
}

bool ValidDateTime(const TDateTime& time) {
    if (time.year < 1980 || time.year > 2099 || time.month < 1 || time.month > 12) return false;
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int length = lengths[time.month - 1];
    if (time.month == 2 && time.year % 4 == 0) length = 29;
    if (time.day < 1 || time.day > length) return false;
    return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 59;
}

bool SetEntryTime(const entry* item, const TimeStamp& time) {
    if (!item) return false;
    for (;;) {
        int code = SetPathTime(item->name, time);
        if (code == 0) return false;
        int done = 0;
        FileErrorBox(&code, &done, item->name, nullptr);
        if (code < 0) return true;
        if (done) return false;
    }
}

void ChangeDateCommand(TPanel* panel) {
    if (!panel || panel->count == 0) return;
    TDateTime start;
    if (panel->selectedCount > 0) {
        TimeStamp::Now().ToDateTime(start);
    } else {
        TimeStamp stamp;
        const entry* current = panel->Current();
        Westring path = GetPanelDir(*panel).WithTrailingSlash() + Westring(current ? current->name : L"");
        if (GetPathTime(path.Data(), stamp) != 0) stamp = TimeStamp::Now();
        stamp.ToDateTime(start);
    }
    const bool twelve = TimeMode == 12;
    int pm = 0;
    int month = start.month, day = start.day, year = start.year;
    int hour = start.hour, minute = start.minute, second = start.second;
    To12Hour(hour, pm);

    Dialog dialog(-1, -3, 33, 12, ScreenColours[COLOUR_MESSAGES]);
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    dialog.WriteTextCentred8(0, "Change date of", colour);
    dialog.WriteTextCentred(1, SelectionText(*panel).Data(), colour);
    // The date fields in the locale's order: 0 month-day-year, 2 year-month-day, else day-month-year.
    struct DateField {
        const char* label;
        int* value;
        int width;
        char letter;
    };
    DateField m{"Mon", &month, 2, 'm'}, d{"Day", &day, 2, 'd'}, y{"Year", &year, 4, 'y'};
    DateField order[3] = {d, m, y};
    if (DateOrder == 0) {
        order[0] = m;
        order[1] = d;
    } else if (DateOrder == 2) {
        order[0] = y;
        order[1] = m;
        order[2] = d;
    }
    char letters[16];
    int letterCount = 0;
    for (int i = 0; i < 3; i++) {
        dialog.WriteText8(6 + 6 * i, 3, order[i].label, colour);
        dialog.AddIntegerField(6 + 6 * i, 4, 1, order[i].value, order[i].width, false, 13);
        letters[letterCount++] = order[i].letter;
    }
    const int timeColumn = twelve ? 3 : 6;
    const char* timeLabels[3] = {"Hour", "Min", "Sec"};
    int* timeValues[3] = {&hour, &minute, &second};
    for (int i = 0; i < 3; i++) {
        dialog.WriteText8(timeColumn + 6 * i, 6, timeLabels[i], colour);
        dialog.AddIntegerField(timeColumn + 6 * i, 7, 1, timeValues[i], 2, false, 13);
    }
    letters[letterCount++] = 'h';
    letters[letterCount++] = 'i';
    letters[letterCount++] = 's';
    if (twelve) {
        dialog.AddRadioButton(21, 6, 1, &pm, 0, "AM");
        dialog.AddRadioButton(21, 7, 0, &pm, 1, "PM");
        letters[letterCount++] = 'a';
        letters[letterCount++] = 'p';
    }
    dialog.AddPushButton(2, 9, 1, KEYCODE_ENTER, "_OK");
    dialog.AddPushButton(10, 9, 0, KEYCODE_ESC, "Cancel");
    dialog.AddPushButton(22, 9, 0, 'n', "Now");
    letters[letterCount++] = 'o';
    letters[letterCount++] = static_cast<char>(KEYCODE_ESC);
    letters[letterCount++] = 'n';
    dialog.SetHotLetters(letters, letterCount);

    TDateTime chosen;
    for (;;) {
        int answer = dialog.Run();
        if (answer == KEYCODE_ESC) return;
        dialog.StoreAll();
        if (answer == 'n') {
            TDateTime now;
            TimeStamp::Now().ToDateTime(now);
            month = now.month;
            day = now.day;
            year = now.year;
            hour = now.hour;
            minute = now.minute;
            second = now.second;
            To12Hour(hour, pm);
            dialog.Redraw(-1);
            continue;
        }
        chosen.year = year;
        chosen.month = month;
        chosen.day = day;
        chosen.hour = hour;
        chosen.minute = minute;
        chosen.second = second;
        chosen.nanoseconds = 0;
        if (twelve && (hour < 1 || hour > 12)) chosen.hour = 99;
        if (!ValidDateTime(chosen)) {
            ShowMessageBox(Westring(L"Invalid date"), nullptr, MB_OK);
            continue;
        }
        if (twelve) chosen.hour = From12Hour(chosen.hour, pm);
        break;
    }
    const TimeStamp stamp(chosen);
    ResetBatchAnswers();
    if (panel->selectedCount > 0) {
        for (int i = 0; i < panel->count; i++) {
            entry* item = panel->entries[i];
            if (!item || !item->selected) continue;
            if (SetEntryTime(item, stamp)) break;
            MarkProcessed(*panel, item);
        }
    } else {
        SetEntryTime(panel->Current(), stamp);
    }
    RereadPanels();
}
