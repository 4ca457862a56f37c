#include "shell/user_menu.h"

#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/dialog.h"
#include "console/list_box.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/string_collections.h"
#include "foundation/text_file.h"
#include "foundation/wildcard.h"
#include "panels/command_targets.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/program_files.h"
#include "viewer_editor/clipboard_store.h"

MenuEntry::MenuEntry() = default;

MenuEntry::~MenuEntry() {
    delete submenu;
}

namespace {

constexpr int kExpansionBufferSize = kMaxMenuCommand;

// The problems of one reading of a menu, reported in one box when it ends: a menu of a thousand
// failing includes must not ask for a thousand keys.
struct MenuProblems {
    int count = 0;
    std::vector<Westring> first;    // the first few, each with what it is about
    Westring onlyText, onlySecond;  // the problem as it is shown when it is the only one
    bool tooDeep = false;           // too deep a nesting is counted once a menu

    // A problem always listed (the menu cut short) takes the last place of the listed ones when
    // they are full, so that the box says so among a thousand others.
    void Add(const Westring& text, const Westring& second, bool alwaysListed = false) {
        if (count++ == 0) {
            onlyText = text;
            onlySecond = second;
        }
        const Westring listed = second.Length() > 0 ? text + L": " + second : text;
        if (first.size() < kListed)
            first.push_back(listed);
        else if (alwaysListed)
            first.back() = listed;
    }
    void Show(const wchar_t* menuName) const {
        if (count == 1) {
            ShowMessageBox(onlyText, onlySecond.Data(), 0);
            return;
        }
        if (count == 0) return;
        Westring text;
        for (const Westring& problem : first) {
            if (text.Length() > 0) text += L"; ";
            text += problem;
        }
        const int more = count - static_cast<int>(first.size());
        if (more > 0) text += Westring(L"; and ") + Westring(Estring::FromLong(more)) + Westring(L" more");
        ShowMessageBox(text, menuName, 0);
    }

    static constexpr size_t kListed = 3;
};

// What a text costs a menu that keeps it.
size_t KeptBytes(const Westring& text) {
    return sizeof(Westring) + (static_cast<size_t>(text.Length()) + 1) * sizeof(wchar_t);
}

// What one reading of a menu has used of its bounds, over all its files.
struct MenuReading {
    int filesRead = 0;
    int items = 0;       // entries, command lines and include lines
    size_t bytes = 0;    // of what is kept
    long linesRead = 0;  // for polling Esc now and then
    long charactersRead = 0;
    bool cut = false;      // a bound was reached: nothing more is read
    bool stopped = false;  // Esc or Break: nothing more is read
    MenuProblems* problems = nullptr;

    bool Over() const { return cut || stopped; }
    void Cut(const Westring& where) {
        if (cut) return;
        cut = true;
        problems->Add(Westring(L"Menu too large: the rest of it is not read"), where, true);
    }
    // Called for each line (or piece of an over-long one) with the characters read before it: a long
    // reading looks for Esc and Break now and then (not at once, so that the keys typed ahead of a
    // small menu stay queued for it).
    bool NextLine(int charactersBefore) {
        if (Over()) return false;
        charactersRead += charactersBefore;
        if (++linesRead % kPollEvery == 0 || charactersRead >= kPollCharacters) {
            charactersRead = 0;
            if (EscPressed() || BreakFlag.load() == 2) stopped = true;
        }
        return !stopped;
    }
    bool TakeItem(const Westring& where, size_t keptBytes = 0) {
        if (items >= kMaxMenuItems || keptBytes > kMaxMenuBytes - bytes) Cut(where);
        if (cut) return false;
        ++items;
        bytes += keptBytes;
        return true;
    }
    // The widest title the screen can show.
    int titleRoom = 80;

    static constexpr long kPollEvery = 1 << 17;
    static constexpr long kPollCharacters = 1 << 22;
};

// What an include line came to, so that the same line again in the same file comes to it without
// another look-up or reading: nothing (a file already open in the chain of includes), a problem, or
// the entries it gave (store's entries from first, count of them, read from files files).
struct IncludeOutcome {
    enum Kind { kNothing, kUnopened, kTooDeep, kEntries } kind = kNothing;
    MenuStore* store = nullptr;
    int first = 0, count = 0, files = 0;
};

struct ParseContext {
    Westring directory;            // of the file being read, with a trailing '/'
    std::set<std::wstring>* open;  // canonical paths of the files in the chain of includes
    int depth;
    MenuProblems* problems;
    MenuReading* reading;
    // What each include line of this file came to, by its name and the nesting it was read at.
    std::map<std::pair<std::wstring, int>, IncludeOutcome> includedBefore{};
};

Westring DirectoryOf(const Westring& path) {
    const int slash = path.FindLast(L'/');
    return slash < 0 ? Westring() : path.Left(slash + 1);
}

Westring CanonicalOrSelf(const Westring& path) {
    Westring canonical = path;
    if (CanonicalisePath(canonical, nullptr) != 0) return path;
    // Links are followed so that a file reached under two names is still one file.
    const Estring resolved = RealPath(canonical.ToUtf8());
    if (resolved.Length() > 0) canonical = Westring(resolved.Data());
    return canonical;
}

bool StartsWithInclude(const Westring& line) {
    return line.Length() >= 9 && wcsncasecmp(line.Data(), L"!include ", 9) == 0;
}

// The key code of an entry's key, or -1 for a key of no known shape.
KeyCode MenuKeyCode(const Westring& key) {
    const int length = key.Length();
    if (length == 1) return static_cast<KeyCode>(UpperChar(key[0]));
    const Estring narrow = key.Narrow();
    if ((length == 2 || length == 3) && key[0] == L'F') {
        const long n = strtol(narrow.Data() + 1, nullptr, 10);
        return static_cast<KeyCode>(n <= 10 ? 0x1003A + n : 0x1007A + n);
    }
    if ((length == 3 || length == 4) && key[1] == L'F') {
        const long n = strtol(narrow.Data() + 2, nullptr, 10);
        switch (key[0]) {
            case L'C':
                return static_cast<KeyCode>(n <= 10 ? 0x1005D + n : 0x1007E + n);
            case L'S':
                return static_cast<KeyCode>(n <= 10 ? 0x30053 + n : 0x3007C + n);
            case L'A':
                return static_cast<KeyCode>(n <= 10 ? 0x10067 + n : 0x10080 + n);
            default:
                return static_cast<KeyCode>(n);
        }
    }
    return -1;
}

void AddEntryLine(MenuStore& store, const Westring& line, MenuEntry*& latest, MenuReading& reading,
                  const wchar_t* fileName) {
    const int colon = line.Find(L':');
    if (colon <= 0) return;
    const Westring key = line.Left(colon).Trim();
    const KeyCode code = MenuKeyCode(key);
    if (code < 0) return;
    std::unique_ptr<MenuEntry> entry(new MenuEntry);
    entry->keyCode = code;
    entry->keyText = key.ToUpper();
    entry->title = line.Mid(colon + 1, line.Length() - colon - 1).Trim();
    if (entry->title.Length() > reading.titleRoom) entry->title = entry->title.Left(reading.titleRoom);
    if (!reading.TakeItem(Westring(fileName),
                          sizeof(MenuEntry) + KeptBytes(entry->keyText) + KeptBytes(entry->title)))
        return;
    if (entry->keyText.Length() > store.widestKey) store.widestKey = entry->keyText.Length();
    latest = entry.get();
    store.Push(entry.release());
}

void ParseLevel(MenuStore& store, CTextFile& file, ParseContext& context, int nesting);

// A copy of the entry with its commands and submenus, each counted against the bounds; null when a
// bound was reached (the reading is cut then). Submenus nest no deeper than kMaxMenuNesting.
MenuEntry* CopyEntry(const MenuEntry& from, MenuReading& reading, const Westring& where) {
    if (!reading.TakeItem(where, sizeof(MenuEntry) + KeptBytes(from.keyText) + KeptBytes(from.title)))
        return nullptr;
    std::unique_ptr<MenuEntry> entry(new MenuEntry);
    entry->keyCode = from.keyCode;
    entry->keyText = from.keyText;
    entry->title = from.title;
    for (int i = 0; i < from.commands.Count(); i++) {
        const Westring& command = *from.commands.At(i);
        if (!reading.TakeItem(where, KeptBytes(command))) return entry.release();
        entry->commands.Push(new Westring(command));
    }
    if (from.submenu) {
        entry->submenu = new MenuStore;
        entry->submenu->widestKey = from.submenu->widestKey;
        for (int i = 0; i < from.submenu->Count(); i++) {
            MenuEntry* inner = CopyEntry(*from.submenu->At(i), reading, where);
            if (!inner) break;
            entry->submenu->Push(inner);
        }
    }
    return entry.release();
}

void ReportInclude(const IncludeOutcome& outcome, const Westring& name, ParseContext& context) {
    if (outcome.kind == IncludeOutcome::kUnopened)
        context.problems->Add(Westring(L"Unable to open included menu"), name);
    else if (outcome.kind == IncludeOutcome::kTooDeep)
        context.problems->Add(Westring(L"Included menu nested too deeply"), name);
}

IncludeOutcome ReadInclude(MenuStore& store, const Westring& name, ParseContext& context, int nesting) {
    IncludeOutcome outcome;
    Westring path = name.Length() > 0 && name[0] == L'/' ? name : context.directory + name;
    const Westring canonical = CanonicalOrSelf(path);
    // A file that includes itself, directly or through others, is read once; the depth bounds
    // chains of distinct files.
    if (context.open->count(canonical.Data())) return outcome;
    if (context.depth >= kMaxMenuIncludeDepth) {
        outcome.kind = IncludeOutcome::kTooDeep;
        return outcome;
    }
    if (context.reading->filesRead >= kMaxMenuFilesRead) {
        context.reading->Cut(name);
        return outcome;
    }
    CTextFile included;
    if (included.Open(path.Data(), SF_READ | SF_REGULAR) != 0) {
        outcome.kind = IncludeOutcome::kUnopened;
        return outcome;
    }
    const int filesBefore = context.reading->filesRead++;
    context.open->insert(canonical.Data());
    outcome = {IncludeOutcome::kEntries, &store, store.Count(), 0, 0};
    ParseContext inner{DirectoryOf(path), context.open, context.depth + 1, context.problems, context.reading};
    ParseLevel(store, included, inner, nesting);
    context.open->erase(canonical.Data());
    included.Close();
    outcome.count = store.Count() - outcome.first;
    outcome.files = context.reading->filesRead - filesBefore;
    return outcome;
}

// The entries an include gave before, copied as a reading of its files again would give them.
void CopyIncluded(MenuStore& store, const IncludeOutcome& given, const Westring& name, MenuReading& reading) {
    if (reading.filesRead + given.files > kMaxMenuFilesRead) {
        reading.Cut(name);
        return;
    }
    reading.filesRead += given.files;
    for (int i = given.first; i < given.first + given.count; i++) {
        MenuEntry* copy = CopyEntry(*given.store->At(i), reading, name);
        if (!copy) return;
        store.Push(copy);
        if (copy->keyText.Length() > store.widestKey) store.widestKey = copy->keyText.Length();
    }
}

void ParseInclude(MenuStore& store, const Westring& line, ParseContext& context, int nesting) {
    const Westring name = line.Mid(9, line.Length() - 9).Trim();
    // Every include line costs a look-up, whatever comes of it.
    if (!context.reading->TakeItem(name)) return;
    const auto key = std::make_pair(std::wstring(name.Data()), nesting);
    const auto before = context.includedBefore.find(key);
    if (before != context.includedBefore.end()) {
        const IncludeOutcome& outcome = before->second;
        ReportInclude(outcome, name, context);
        if (outcome.kind == IncludeOutcome::kEntries) CopyIncluded(store, outcome, name, *context.reading);
        return;
    }
    const IncludeOutcome outcome = ReadInclude(store, name, context, nesting);
    ReportInclude(outcome, name, context);
    if (!context.reading->Over()) context.includedBefore[key] = outcome;
}

// Submenus are read with a stack of open levels rather than by recursion, so that no file can
// exhaust the stack; levels nested deeper than kMaxMenuNesting are read past with one message.
void ParseLevel(MenuStore& store, CTextFile& file, ParseContext& context, int nesting) {
    struct Level {
        MenuStore* store;
        MenuEntry* latest;
    };
    std::vector<Level> levels{{&store, nullptr}};
    int skipping = 0;           // levels being read past
    bool skippedEntry = false;  // while skipping: the line before was an entry line
    int length = 0;
    MenuReading& reading = *context.reading;
    length = 0;
    while (reading.NextLine(length)) {
        const wchar_t* text = file.ReadLine(length, kMaxMenuLine);
        if (!text) break;
        if (file.LineCut()) {
            // Longer than any title or command: read past, so that no part of it counts as a line.
            while (file.LineCut() && reading.NextLine(length) && file.ReadLine(length, kMaxMenuLine)) {
            }
            if (reading.Over()) break;
            length = 0;
            continue;
        }
        if (length == 0) {
            // Nothing to make of it (a file of a million empty lines, or of NUL bytes, each of which
            // ends a line): passed over before any text is made of it.
            skippedEntry = false;
            continue;
        }
        const Westring line(text);
        const Westring trimmed = line.Trim();
        if (skipping > 0) {
            if (trimmed == L"}") {
                skipping--;
            } else if (trimmed == L"{" && skippedEntry) {
                skipping++;
            }
            skippedEntry = line.Length() > 0 && !iswspace(static_cast<wint_t>(line[0])) && !StartsWithInclude(line) &&
                           trimmed != L"{" && trimmed != L"}";
            continue;
        }
        Level& level = levels.back();
        if (trimmed == L"}") {
            if (levels.size() == 1) return;
            levels.pop_back();
            continue;
        }
        if (trimmed == L"{" && level.latest && level.latest->commands.Count() == 0) {
            if (nesting + static_cast<int>(levels.size()) > kMaxMenuNesting) {
                if (!context.problems->tooDeep) {
                    context.problems->tooDeep = true;
                    context.problems->Add(Westring(L"Menu nested too deeply"), Westring(file.Name()));
                }
                skipping = 1;
                skippedEntry = false;
                level.latest = nullptr;
                continue;
            }
            level.latest->submenu = new MenuStore;
            MenuStore* inner = level.latest->submenu;
            level.latest = nullptr;
            levels.push_back({inner, nullptr});
            continue;
        }
        if (StartsWithInclude(line)) {
            ParseInclude(*level.store, line, context, nesting + static_cast<int>(levels.size()) - 1);
            level.latest = nullptr;
            continue;
        }
        if (line.Length() > 0 && !iswspace(static_cast<wint_t>(line[0]))) {
            AddEntryLine(*level.store, line, level.latest, reading, file.Name());
            continue;
        }
        if (trimmed.Length() > 0 && level.latest) {
            const Westring command =
                trimmed.Length() > kMaxMenuCommand ? trimmed.Left(kMaxMenuCommand) : trimmed;
            if (reading.TakeItem(Westring(file.Name()), KeptBytes(command)))
                level.latest->commands.Push(new Westring(command));
        }
    }
}

// Moves a list box's cursor to the item, scrolling it into view.
void SelectListItem(ListBoxBase* list, int item) {
    if (!list || item < 0 || item >= list->count) return;
    if (item < list->top || item >= list->top + list->rows) {
        list->top = item;
        if (list->top + list->rows > list->count)
            list->top = list->count > list->rows ? list->count - list->rows : 0;
    }
    list->cursorRow = item - list->top;
    *list->selection = item;
}

// A menu name that is not a regular file (a FIFO, a device, a directory) counts as no menu there.
bool TryOpen(CTextFile& file, const Westring& path) {
    return file.Open(path.Data(), SF_READ | SF_REGULAR) == 0;
}

void RunEntry(const MenuEntry& chosen, int activePanel) {
    TPanel& panel = Panels[activePanel];
    DeleteTempListFiles();
    Westring newDirectory;
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[kExpansionBufferSize]);
    std::unique_ptr<wchar_t[]> pass(new wchar_t[kExpansionBufferSize]);
    for (int i = 0; i < chosen.commands.Count(); i++) {
        const Westring& command = *chosen.commands.At(i);
        // A line that does not fit the expansion buffer would run cut short: it is not run.
        if (command.Length() >= kExpansionBufferSize) {
            ShowMessageBox(Westring(L"Command line too long"), command.Left(200).Data(), 0);
            return;
        }
        wcscpy(buffer.get(), command.Data());
        const int preResult = ExpandCommandMacros(buffer.get(), nullptr, activePanel, 2);
        if (preResult < 0) return;
        // The name macro of a panel that shows no entries would name one of a listing out of sight.
        const bool showsEntries = PanelShowsEntries(panel);
        if (preResult == 1 && !showsEntries) {
            ShowMessageBox(Westring(L"The panel shows no files"), L"The command names files and is not run.",
                           0);
            return;
        }
        const bool perFile = preResult == 1 && ActsOnSelection(panel);
        const int runs = perFile ? panel.count : 1;
        for (int n = 0; n < runs; n++) {
            Westring name;
            if (perFile) {
                if (!panel.entries[n]->selected) continue;
                name = CommandTargetName(panel, n);
            } else if (showsEntries) {
                name = CommandTargetName(panel, panel.CurrentIndex());
            }
            wcscpy(pass.get(), buffer.get());
            if (ExpandCommandMacros(pass.get(), name.Data(), activePanel, 0) < 0) break;
            const Westring line(pass.get());
            if (line.Length() == 0) continue;
            if (WildcardMatch(L"cd[\\. ]*", line.Data())) {
                ResolveCdArgument(line, activePanel, newDirectory);
                if (newDirectory.Length() > 0) SetCurrentDir(newDirectory.Data());
                continue;
            }
            if (ExecuteCommand(line.Data(), activePanel, L"", 8) != 0) break;
        }
    }
    if (Console) Console->WriteTTY("\n");
    if (newDirectory.Length() > 0 && SetPanelPathText(panel.path, newDirectory.Data()))
        ChangePanelDir(Panels, activePanel, L"", false, 0, 0);
}

// The pop-up's list: each row made from its entry when it is drawn, so that no title is copied for
// the list.
class MenuListBox : public ListBoxBase {
public:
    MenuListBox(Dialog* owner, int x_, int y_, int width_, int rows_, const MenuStore& menu, int lineWidth,
                int* selection_)
        : ListBoxBase(owner, x_, y_, width_, rows_, menu.Count(), selection_, -1),
          menu_(menu),
          lineWidth_(lineWidth) {}

    void DrawItem(int row, int item, ColourAttr colour) override {
        if (row < 0 || item < 0 || item >= count) {
            DrawBlankRow(row, colour);
            return;
        }
        dialog->WriteText(x, y + row, ItemText(item).AlignLeft(width).Data(), colour);
    }
    // The key padded to the widest key and a blank, then the title; an entry with a submenu ends in
    // '>' at the end of the widest line.
    Westring ItemText(int item) override {
        if (item < 0 || item >= count) return Westring();
        const MenuEntry* entry = menu_.At(item);
        Westring line = entry->keyText +
                        Westring::Repeat(L' ', menu_.widestKey + 1 - entry->keyText.Length()) + entry->title;
        if (entry->submenu) {
            if (line.Length() < lineWidth_ - 1)
                line += Westring::Repeat(L' ', lineWidth_ - 1 - line.Length());
            line += L'>';
        }
        return line;
    }

private:
    const MenuStore& menu_;
    int lineWidth_;
};

}  // namespace

bool ParseMenuFile(MenuStore& store, CTextFile& file) {
    std::set<std::wstring> open;
    Westring path(file.Name());
    CanonicalisePath(path, nullptr);
    open.insert(CanonicalOrSelf(path).Data());
    MenuProblems problems;
    MenuReading reading;
    reading.problems = &problems;
    reading.filesRead = 1;
    if (Console) {
        int columns = 0, rows = 0;
        Console->GetSize(&columns, &rows);
        if (columns > 0) reading.titleRoom = columns;
    }
    ParseContext context{DirectoryOf(path), &open, 0, &problems, &reading};
    {
        BreakFlagScope breakable;
        ParseLevel(store, file, context, 0);
    }
    if (reading.stopped) return false;
    problems.Show(file.Name());
    return true;
}

MenuEntry* MenuStore::ShowPopup(const Westring& title, int x) {
    const int count = Count();
    if (count == 0) return nullptr;
    int columns = 80, rows = 25;
    if (Console) Console->GetSize(&columns, &rows);
    int width = title.Length();
    for (int i = 0; i < count; i++) {
        const MenuEntry* entry = At(i);
        const int needed = widestKey + 1 + entry->title.Length() + (entry->submenu ? 1 : 0);
        if (needed > width) width = needed;
    }
    const int d = width + 3 < columns ? width + 2 : columns - 2;
    int left, right;
    if (x < 0) {
        left = -1;
        right = d + 2;
    } else if (x + d + 3 < columns) {
        left = x;
        right = x + d + 1;
    } else {
        left = columns - (d + 4);
        right = columns - 3;
    }
    int shown = count;
    if (shown > rows - 8) shown = rows - 8;
    if (shown < 1) shown = 1;
    Dialog dialog(left, -3, right, shown + 2, ScreenColours[COLOUR_MENU]);
    const Westring framed = Westring(L" ") + title + L" ";
    Console->WriteText(dialog.LeftEdge() + (dialog.RightEdge() - dialog.LeftEdge() + 1 - framed.Length()) / 2,
                       dialog.TopEdge(), framed.Data(), ScreenColours[COLOUR_MENU]);
    int selection = 0;
    const int listIndex =
        dialog.AddElement(new MenuListBox(&dialog, 1, 0, d - 2, shown, *this, width, &selection), 1);
    auto* list = static_cast<ListBoxBase*>(dialog.Element(listIndex));
    for (;;) {
        int code = dialog.Run();
        if (code == KEYCODE_ESC) return nullptr;
        if (code != KEYCODE_ENTER) {
            // An entry's key picks it: characters in either case, and the function keys.
            const KeyCode key =
                (code & 0x10000) ? code : static_cast<KeyCode>(UpperChar(static_cast<wchar_t>(code)));
            int found = -1;
            for (int i = 0; i < count; i++)
                if (At(i)->keyCode == key) found = i;
            if (found < 0) continue;
            SelectListItem(list, found);
            dialog.Redraw(listIndex);
        }
        if (selection < 0 || selection >= count) continue;
        MenuEntry* chosen = At(selection);
        if (!chosen->submenu) return chosen;
        if (MenuEntry* inner = chosen->submenu->ShowPopup(chosen->title, dialog.RightEdge())) return inner;
    }
}

void RunUserMenu(int activePanel, bool perUserOnly) {
    if (!Panels) return;
    const Westring userMenu = GetProgramFilePath(UserMenuFile, 0);
    const Westring fileName =
        userMenu.Mid(userMenu.FindLast(L'/') + 1, userMenu.Length() - userMenu.FindLast(L'/') - 1);
    CTextFile file;
    bool opened = false;
    if (!perUserOnly) {
        Westring directory = GetPanelDir(Panels[activePanel]);
        for (;;) {
            if (TryOpen(file, directory.WithTrailingSlash() + fileName)) {
                opened = true;
                break;
            }
            Westring parent = directory.WithTrailingSlash() + L"..";
            if (IsRootPath(directory.Data()) || CanonicalisePath(parent, nullptr) != 0) break;
            directory = parent;
        }
    }
    if (!opened) opened = TryOpen(file, userMenu);
    std::unique_ptr<MenuStore> store(new MenuStore);
    MenuEntry* chosen = nullptr;
    const Westring menuName(file.Name());
    // Memory that the menu cannot have (its bounds leave room for far more than a screen shows), or
    // what the toolkit throws while it is drawn: the menu is dropped, and the program goes on.
    const auto dropped = [&](const wchar_t* why) {
        store.reset();
        file.Close();
        ShowMessageBox(Westring(why), menuName.Data(), 0);
    };
    try {
        if (opened) {
            const bool whole = ParseMenuFile(*store, file);
            file.Close();
            if (!whole) return;
        }
        if (store->Count() == 0) return;
        chosen = store->ShowPopup(Westring(L"User  Menu"), -1);
    } catch (const std::bad_alloc&) {
        dropped(L"Not enough memory for the menu");
        return;
    } catch (...) {
        dropped(L"The menu could not be shown");
        return;
    }
    if (!chosen) return;
    RunEntry(*chosen, activePanel);
}
