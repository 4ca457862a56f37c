#include "panels/file_ops/case_date.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "panels/command_targets.h"
#include "panels/date_order.h"
#include "panels/directory_stack.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"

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

// Renames old to new within one open directory. A name that exists is refused (EEXIST), except a
// change of case alone on the same file (a file system that ignores case), renamed directly.
int RenameForCaseAt(int directory, const Estring& from, const Estring& to) {
    struct stat a, b;
    if (fstatat(directory, to.Data(), &b, AT_SYMLINK_NOFOLLOW) == 0) {
        if (fstatat(directory, from.Data(), &a, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return renameat(directory, from.Data(), directory, to.Data()) == 0 ? 0 : errno;
        return EEXIST;
    }
    if (renameat2(directory, from.Data(), directory, to.Data(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    return renameat(directory, from.Data(), directory, to.Data()) == 0 ? 0 : errno;
}

// The name by the two modes: the extension is the part from the last '.'.
Westring CaseConverted(const Westring& old, char nameMode, char extensionMode) {
    const wchar_t* dot = wcsrchr(old.Data(), L'.');
    Westring name = dot ? old.Left(static_cast<int>(dot - old.Data())) : old;
    Westring extension(dot ? dot : L"");
    ConvertCase(name, nameMode);
    ConvertCase(extension, extensionMode);
    return name + extension;
}

// Renames one name of an open directory by the modes (directories only with CaseModDirs, others only
// with CaseModFiles); `current` gets the name it has afterwards. 0, a skipped code, or -1 after
// Cancel.
int RenameOneAt(int directory, const Westring& old, bool isDirectory, char nameMode, char extensionMode,
                Westring& current) {
    current = old;
    if (!(isDirectory ? CaseModDirs : CaseModFiles)) return 0;
    const Westring changed = CaseConverted(old, nameMode, extensionMode);
    if (wcscmp(changed.Data(), old.Data()) == 0) return 0;
    for (;;) {
        int code = RenameForCaseAt(directory, old.ToUtf8(), changed.ToUtf8());
        if (code == 0) {
            current = changed;
            return 0;
        }
        int done = 0;
        FileErrorBox(&code, &done, old.Data(), nullptr);
        if (code < 0) return -1;
        if (done) return code;
    }
}

// A directory of the walk: its path (shown only) and the names it held when it was entered (a
// directory read while its entries are renamed may list one twice).
struct CaseWalkLevel {
    Westring path;
    std::vector<Estring> names;
    size_t next = 0;
};

// Enters name below the top of the stack (the first directory by its path) and reads its names,
// asking with the file error box while that fails. 1 when entered, 0 when skipped, -1 after Cancel.
int EnterCaseWalkLevel(CDirectoryStack& directories, const Estring& name, CaseWalkLevel& level) {
    for (;;) {
        int code = directories.Push(name);
        if (code == 0) {
            code = directories.ReadNames(level.names);
            if (code == 0) return 1;
            directories.Pop();
        }
        int done = 0;
        FileErrorBox(&code, &done, level.path.Data(), nullptr);
        if (code < 0) return -1;
        if (done) return 0;
    }
}

// A directory, or a link to one, counts as a directory for CaseModDirs; only a real one is entered.
bool CountsAsDirectory(int directory, const char* name, const struct stat& own) {
    if (S_ISDIR(own.st_mode)) return true;
    struct stat target;
    return S_ISLNK(own.st_mode) && fstatat(directory, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

void ShowWalkDirectory(Dialog& status, const Westring& path) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Westring shown = path;
    ShortenPath(shown, 36);
    status.WriteText(0, 1, Westring::Repeat(L' ', status.ClientWidth()).Data(), colour);
    status.WriteTextCentred(1, (Westring(L"Processing files in ") + shown).Data(), colour);
}

// Changes the case of everything below the directory at path, deepest levels included. The walk keeps
// its levels on a heap stack and goes relative to each open directory, so neither the depth nor the
// length of the paths limits it. Each directory renamed keeps its node (and subtree) in the tree of
// panel treePanel (none when -1). 0 or -1 when the user stopped.
int ChangeCaseBelow(const Westring& path, char nameMode, char extensionMode, int treePanel) {
    Dialog status(-1, -2, 60, 5, ScreenColours[COLOUR_MESSAGES]);
    status.WriteTextCentred(-1, L" Changing file case ", ScreenColours[COLOUR_MESSAGES]);
    ShowWalkDirectory(status, path);
    status.Show();
    if (Console) Console->SetCursorSize(0);
    CDirectoryStack directories;
    std::vector<CaseWalkLevel> stack(1);
    stack.back().path = path;
    const int entered = EnterCaseWalkLevel(directories, path.ToUtf8(), stack.back());
    if (entered <= 0) return entered;
    int looked = 0;
    while (!stack.empty()) {
        if (stack.back().next == stack.back().names.size()) {
            stack.pop_back();
            int code = directories.Pop();
            if (code != 0 && !stack.empty()) {
                // The directory above was moved away meanwhile: its other names are out of reach.
                int done = 0;
                FileErrorBox(&code, &done, stack.back().path.Data(), nullptr);
                return -1;
            }
            if (!stack.empty()) ShowWalkDirectory(status, stack.back().path);
            continue;
        }
        CaseWalkLevel& level = stack.back();
        const int fd = directories.Top();
        const Estring name = level.names[level.next++];
        struct stat info;
        if (fstatat(fd, name.Data(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        const bool isDirectory = S_ISDIR(info.st_mode);
        Westring current;
        const int result = RenameOneAt(fd, Westring(name.Data()), CountsAsDirectory(fd, name.Data(), info),
                                       nameMode, extensionMode, current);
        looked++;
        if (result == 0 && isDirectory && treePanel >= 0 &&
            wcscmp(current.Data(), Westring(name.Data()).Data()) != 0)
            MoveTreeNode((level.path.WithTrailingSlash() + Westring(name.Data())).Data(),
                         (level.path.WithTrailingSlash() + current).Data(), treePanel);
        status.WriteTextCentred(2, Westring(std::to_wstring(looked).c_str()).Data(),
                                ScreenColours[COLOUR_MESSAGES]);
        if (result < 0 || (Console && Console->EscPressed())) return -1;
        // A skipped rename still walks the directory under the name it kept.
        if (!isDirectory) continue;
        CaseWalkLevel inner;
        inner.path = level.path.WithTrailingSlash() + current;
        const int into = EnterCaseWalkLevel(directories, current.ToUtf8(), inner);
        if (into < 0) return -1;
        if (into == 0) continue;
        stack.push_back(std::move(inner));
        ShowWalkDirectory(status, stack.back().path);
    }
    return 0;
}

// Changes one name given by its full path and status, then (with CaseModRecurse) everything below it
// when it is a directory; renamedTo gets its path afterwards. Directories renamed keep their nodes in
// the tree of panel treePanel (none when -1).
int ChangePathCase(const Westring& path, const struct stat& status, char nameMode, char extensionMode,
                   Westring* renamedTo, int treePanel) {
    const Westring old = path.FileNamePart();
    if (renamedTo) *renamedTo = path;
    // ".." and "." are never renamed or entered; nor is the root, which has no name to change.
    if (old.Length() == 0 || old == L"." || old == L"..") return 0;
    const Westring directory = path.DirectoryPart().Length() ? path.DirectoryPart() : Westring(L"/");
    const bool isDirectory = S_ISDIR(status.st_mode);
    Westring current = old;
    int result = 0;
    {
        const int fd = open(directory.ToUtf8().Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            int code = errno;
            int done = 0;
            FileErrorBox(&code, &done, old.Data(), nullptr);
            return code < 0 ? -1 : code;
        }
        result = RenameOneAt(fd, old, CountsAsDirectory(fd, old.ToUtf8().Data(), status), nameMode,
                             extensionMode, current);
        close(fd);
    }
    const Westring now = directory.WithTrailingSlash() + current;
    if (renamedTo) *renamedTo = now;
    // The node is renamed before the walk below renames its children's nodes under it.
    if (isDirectory && treePanel >= 0 && wcscmp(current.Data(), old.Data()) != 0)
        MoveTreeNode(path.Data(), now.Data(), treePanel);
    if (result < 0 || !CaseModRecurse || !isDirectory) return result;
    const int below = ChangeCaseBelow(now, nameMode, extensionMode, treePanel);
    return below < 0 ? below : result;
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
    if (!item || IsDotDotName(item->name)) return 0;
    // The name's own status decides, not the listed flags (a tree line knows no type of its own).
    const Westring path = directory.WithTrailingSlash() + Westring(item->name);
    struct stat status;
    if (lstat(path.ToUtf8().Data(), &status) != 0) {
        int code = errno;
        int done = 0;
        FileErrorBox(&code, &done, item->name, nullptr);
        return code < 0 ? -1 : code;
    }
    return ChangePathCase(path, status, nameMode, extensionMode, nullptr, -1);
}

void ChangeCaseCommand(TPanel* panel) {
    // A panel that shows no entries (hidden, or in the INFO view) is as good as empty.
    if (!panel || panel->count == 0 || !PanelShowsEntries(*panel)) return;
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

    std::vector<TCommandTarget> targets = CommandTargets(*panel);
    const int panelIndex = Panels != nullptr ? PanelIndex(*panel) : -1;
    // A renamed directory keeps its tree node, so that a Tree view still names it.
    auto changeOne = [&](const TCommandTarget& target) {
        if (target.inArchive) return 0;
        if (!target.hasStatus) {
            int code = target.statusError;
            int done = 0;
            FileErrorBox(&code, &done, target.path.Data(), nullptr);
            return code < 0 ? -1 : code;
        }
        return ChangePathCase(target.path, target.status, chosen[0], chosen[1], nullptr, panelIndex);
    };
    if (panel->selectedCount > 0 && !panel->InTreeView()) {
        const Westring directory = GetPanelDir(*panel);
        Dialog status(-1, -4, 60, 5, ScreenColours[COLOUR_MESSAGES]);
        status.WriteTextCentred(-1, L" Changing file case ", ScreenColours[COLOUR_MESSAGES]);
        Westring shown = directory;
        ShortenPath(shown, 56);
        status.WriteTextCentred(0, shown.Data(), ScreenColours[COLOUR_MESSAGES]);
        float fraction = 0;
        status.AddProgressIndicator(1, 2, 56, &fraction);
        status.Show();
        if (Console) Console->SetCursorSize(0);
        const int total = static_cast<int>(targets.size());
        int done = 0;
        for (const TCommandTarget& target : targets) {
            if (changeOne(target) < 0) break;
            MarkProcessed(*panel, target.item);
            fraction = static_cast<float>(++done) / static_cast<float>(total > 0 ? total : 1);
            status.Redraw(-1);
            if (Console && Console->EscPressed()) break;
        }
    } else if (!targets.empty()) {
        changeOne(targets.front());
    }
    // The renamed nodes are saved now: a read that meets the new names would otherwise drop the
    // nodes of the old ones with their subtrees.
    if (panelIndex >= 0) {
        TPanel& owner = panel->InTreeView() ? Panels[1 - panelIndex] : *panel;
        if (owner.tree != nullptr && owner.tree->changed) SavePanelTree(owner);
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

bool SetEntryTime(const Westring& path, const TimeStamp& time) {
    for (;;) {
        int code = SetPathTime(path.Data(), time);
        if (code == 0) return false;
        int done = 0;
        FileErrorBox(&code, &done, path.Data(), nullptr);
        if (code < 0) return true;
        if (done) return false;
    }
}

void ChangeDateCommand(TPanel* panel) {
    if (!panel || panel->count == 0) return;
    const std::vector<TCommandTarget> targets = CommandTargets(*panel);
    if (targets.empty() || targets.front().inArchive) return;
    const bool several = panel->selectedCount > 0 && !panel->InTreeView();
    TDateTime start;
    if (several) {
        TimeStamp::Now().ToDateTime(start);
    } else {
        TimeStamp stamp;
        if (GetPathTime(targets.front().path.Data(), stamp) != 0) stamp = TimeStamp::Now();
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
    for (const TCommandTarget& target : targets) {
        if (target.inArchive) continue;
        if (SetEntryTime(target.path, stamp)) break;
        if (several) MarkProcessed(*panel, target.item);
    }
    RereadPanels();
}
