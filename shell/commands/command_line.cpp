/*
 * Edits the shell line in place: the caller owns the text, the cursor and the recall state, and
 * each call changes them by reference. Edits are built on Splice, and a stale cursor is clamped
 * before the text is indexed with it. Completion cuts out the word before the cursor, gathers
 * matching names in a Candidates set, settles on one name or a longer common beginning and writes
 * it back quoted. Recall and history search share one index and one saved line, so they can be
 * mixed.
 */
#include "shell/commands/command_line.h"

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/dir_search.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/shell_quote.h"
#include "foundation/word_chars.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/history.h"

namespace {

// Moves the horizontal shift of the names in the panel. A shift to the left stops at 0; to the
// right no limit is applied here. The current index is stored with the shift, which ties it to
// that entry.
void ShiftPanelName(TPanel* panel, int delta) {
    if (!panel) return;
    if (delta < 0 && panel->nameShift <= 0) return;
    panel->nameShift += delta;
    panel->nameShiftIndex = panel->CurrentIndex();
}

// The start of the word before the cursor for Ctrl-Left and Ctrl-Backspace.
int WordLeft(const Westring& text, int cursor) {
    // Separators directly before the cursor are skipped first, then the word itself: in "cp foo  "
    // with the cursor at 8 the first loop stops at 6 and the second at 3.
    int at = cursor;
    while (at > 0 && !IsWordChar(text[at - 1])) --at;
    while (at > 0 && IsWordChar(text[at - 1])) --at;
    return at;
}

// FindWordRight gets only the text from the cursor on and returns a distance, so the cursor is
// added back; the minimum keeps the result inside the text.
int WordRight(const Westring& text, int cursor) {
    return std::min(text.Length(), cursor + FindWordRight(text.Data() + cursor));
}

// Replaces the characters from `from` up to but not including `to`. Equal bounds make it an
// insertion, an empty `by` a deletion.
Westring Splice(const Westring& text, int from, int to, const Westring& by) {
    return text.Left(from) + by + text.Mid(to, text.Length() - to);
}

struct Candidates {
    std::set<std::wstring> names;  // a program found in two directories of PATH is one candidate
    // The longest beginning shared by all the names; meaningful only once there is a name.
    Westring common;
};

void AddCandidate(Candidates& found, const Westring& name) {
    // A repeated name must not count twice, or one program in two directories would bring up the
    // list.
    if (!found.names.insert(std::wstring(name.Data())).second) return;
    if (found.names.size() == 1) {
        found.common = name;
        return;
    }
    // The common part can only shrink: "make" and "makeinfo" leave "make", and "man" then cuts it
    // to "ma".
    int same = 0;
    while (same < found.common.Length() && same < name.Length() && found.common[same] == name[same]) ++same;
    found.common = found.common.Left(same);
}

// Every entry of the directory whose name begins with the word (case-sensitive); with
// programsOnly, only files the user may execute.
void CollectEntries(const Westring& directory, const Westring& word, bool programsOnly, Candidates& found) {
    CDirSearch search;
    entry* item = nullptr;
    // The pattern takes everything and the prefix is compared below, so a '*' or '?' in the word
    // stands for itself.
    const Westring pattern = directory.WithTrailingSlash() + L"*";
    for (int code = FindFirst(search, pattern.Data(), FIND_DIRECTORIES | FIND_HIDDEN, &item); code == 0;
         code = FindNext(search, &item)) {
        const Westring name(item->name);
        if (name == L"." || name == L"..") continue;
        if (name.Length() < word.Length() || std::wcsncmp(name.Data(), word.Data(), word.Length()) != 0)
            continue;
        const bool directoryEntry = (item->flags & ENTRY_DIRECTORY) != 0;
        if (programsOnly) {
            if (!IsExecutableEntry(*item)) continue;
            AddCandidate(found, name);
        } else {
            // The slash is part of the candidate, so it takes part in the common beginning and
            // later tells CompleteCommandLine to add no blank.
            AddCandidate(found, directoryEntry ? name + L"/" : name);
        }
    }
}

// The list of several candidates; false when none was taken.
bool ChooseCandidate(const Candidates& found, const Westring& word, Westring& choice) {
    WestringStore items;
    int widest = 0;
    for (const std::wstring& name : found.names) {
        items.Push(new Westring(name.c_str()));
        widest = std::max(widest, static_cast<int>(name.size()));
    }
    int columns = 80, rows = 25;
    if (Console) Console->GetSize(&columns, &rows);
    // The size follows the contents but stays within the screen: a longest name of 20 on 80
    // columns gives a width of 24, and three names give a height of 5.
    const int width = std::min(widest + 4, columns - 6);
    const int height = std::min(items.Count() + 2, rows - 4);
    int selection = 0;
    Dialog dialog(-1, -2, width, height, ScreenColours[COLOUR_MENU]);
    const int list = dialog.AddListBoxWestring(0, 0, 1, width - 2, height - 2, &items, &selection, 0);
    dialog.AddExitKey(KEYCODE_CTRL_ENTER);
    dialog.SetListBoxSearch(list, word);
    const int code = dialog.Run();
    // Both Enter keys accept; after any other key the choice is left untouched.
    if ((code != KEYCODE_ENTER && code != KEYCODE_CTRL_ENTER) || selection < 0 || selection >= items.Count())
        return false;
    choice = *items.At(selection);
    return true;
}

}  // namespace

Westring CommandPrompt(const TPanel& panel) {
    Westring prompt = GetPanelDir(panel);
    // On 80 columns the path gets 39; the '>' comes on top of that.
    ShortenPath(prompt, std::max(1, ScreenColumns / 2 - 1));
    if (!PathPrompt) prompt = prompt.Left(2);
    prompt += L'>';
    return prompt;
}

bool EditCommandLine(Westring& text, int& cursor, int key, TPanel* panel) {
    cursor = std::clamp(cursor, 0, text.Length());
    // 0x7F is kept out of the text even if it counts as a typed character.
    if (TypedCharacter(key) != 0 && key != 0x7F) {
        if (text.Length() > kCommandLineLimit) return true;
        Westring character;
        character += static_cast<wchar_t>(TypedCharacter(key));
        text = Splice(text, cursor, cursor, character);
        ++cursor;
        return true;
    }
    switch (key) {
        case KEYCODE_BACKSPACE:
            // At the start of the line the key is still reported as handled, though nothing
            // changes.
            if (cursor > 0) {
                text = Splice(text, cursor - 1, cursor, Westring());
                --cursor;
            }
            return true;
        case KEYCODE_DELETE:
            if (cursor < text.Length()) text = Splice(text, cursor, cursor + 1, Westring());
            return true;
        case KEYCODE_CTRL_BACKSPACE: {
            const int start = WordLeft(text, cursor);
            text = Splice(text, start, cursor, Westring());
            cursor = start;
            return true;
        }
        case KEYCODE_CTRL_LEFT:
            cursor = WordLeft(text, cursor);
            return true;
        case KEYCODE_CTRL_RIGHT:
            cursor = WordRight(text, cursor);
            return true;
        case KEYCODE_CTRL_DELETE:
            text = Splice(text, cursor, WordRight(text, cursor), Westring());
            return true;
        case 0x13:     // Ctrl-S
        case 0x1009B:  // Alt-Left
        case KEYCODE_LEFT:
            // An empty line has nowhere for the cursor to go, so the key shifts the panel's names
            // instead; Right does the same below.
            if (text.Length() == 0)
                ShiftPanelName(panel, -1);
            else if (cursor > 0)
                --cursor;
            return true;
        case 0x04:     // Ctrl-D
        case 0x1009D:  // Alt-Right
        case KEYCODE_RIGHT:
            if (text.Length() == 0)
                ShiftPanelName(panel, 1);
            else if (cursor < text.Length())
                ++cursor;
            return true;
        case 0x10077:  // Ctrl-Home
            cursor = 0;
            return true;
        case 0x10075:  // Ctrl-End
            cursor = text.Length();
            return true;
        default:
            return false;
    }
}

bool InsertIntoCommandLine(Westring& text, const Westring& name, int& cursor) {
    // A relative name that begins with '-' would read as an option.
    Westring insertion = ShellQuote(name.Length() > 0 && name[0] == L'-' ? Westring(L"./") + name : name);
    if (insertion.Length() == 0 || insertion[insertion.Length() - 1] != L'/') insertion += L' ';
    // Doubling comes before the length check because the added characters count towards the limit.
    EscapeMacroChars(insertion);
    if (text.Length() + insertion.Length() > kCommandLineLimit) return false;
    cursor = std::clamp(cursor, 0, text.Length());
    text = Splice(text, cursor, cursor, insertion);
    cursor += insertion.Length();
    return true;
}

void LoadSearchPath(WestringStore& directories) {
    for (const Westring& directory : ProgramSearchPath()) directories.Push(new Westring(directory));
}

bool CompleteCommandLine(Westring& text, int& cursor, TPanel* panel) {
    cursor = std::clamp(cursor, 0, text.Length());
    int start = 0;
    for (int i = 0; i < cursor; ++i) {
        const wchar_t c = text[i];
        if (c == L'\\') {
            ++i;
            continue;
        }
        if (c == L' ' || c == L'<' || c == L'>') start = i + 1;
    }
    // The word as the shell gets it: the macro pass first makes a doubled CmdChar one, then the
    // shell removes the quoting.
    Westring word = text.Mid(start, cursor - start);
    UndoubleMacroChars(word);
    word = RemoveBackslashEscapes(word);
    if (word.Length() == 0) return false;

    const int slash = word.FindLast(L'/');
    // Only a word at the very start of the line and without a slash is looked up as a program.
    const bool path = start > 0 || slash >= 0;
    Westring directory, namePart = word;
    Candidates found;
    if (path) {
        const Westring base = panel ? GetPanelDir(*panel) : GetCurrentDir();
        if (slash >= 0) {
            // "/et" is split into "/" and "et", "src/ma" into "src" and "ma"; cutting at slash 0
            // would leave the root as an empty name.
            directory = slash == 0 ? Westring(L"/") : word.Left(slash);
            namePart = word.Mid(slash + 1, word.Length() - slash - 1);
        }
        Westring searched = directory.Length() == 0 ? base : directory;
        // A relative directory is meant from the panel's directory; `directory` itself stays as
        // typed for the result.
        if (searched[0] != L'/') searched = base.WithTrailingSlash() + searched;
        CollectEntries(searched, namePart, false, found);
    } else {
        WestringStore directories;
        LoadSearchPath(directories);
        for (int i = 0; i < directories.Count(); ++i) CollectEntries(*directories.At(i), word, true, found);
    }

    Westring result;
    bool unique = found.names.size() == 1;
    // With "make" and "makefile", "ma" first grows to "make" without a blank, as the name may go
    // on. The next call finds nothing to add and offers the list.
    if (found.common.Length() > namePart.Length()) {
        result = found.common;
    } else if (found.names.size() == 1) {
        // The name was already typed in full; completing it still adds the closing blank.
        result = Westring(found.names.begin()->c_str());
    } else if (found.names.empty()) {
        return false;
    } else {
        if (!ChooseCandidate(found, namePart, result)) return false;
        unique = true;
    }
    if (slash >= 0) result = (slash == 0 ? Westring(L"/") : directory + L"/") + result;
    // As InsertIntoCommandLine writes a name: a relative one that begins with '-' would read as an
    // option, and every CmdChar is doubled so that the macro pass gives the name back.
    if (path && slash < 0 && result.Length() > 0 && result[0] == L'-') result = Westring(L"./") + result;
    result = ShellQuote(result);
    if (unique && result[result.Length() - 1] != L'/') result += L' ';
    EscapeMacroChars(result);
    // The old word is subtracted, since the result replaces it; a line that would be too long is
    // left as it was.
    if (text.Length() - (cursor - start) + result.Length() > kCommandLineLimit) return false;
    text = Splice(text, start, cursor, result);
    cursor = start + result.Length();
    return true;
}

// Index 0 is the user's own line and k the k-th command from the end of the history, so the
// positions form a ring of count + 1. With three commands, older goes 0, 1, 2, 3, 0, and newer
// from 0 goes to 3, the oldest.
void RecallCommand(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction) {
    const int count = CommandHistory.Count();
    if (count == 0) return;
    if (direction > 0) {
        // Saved only on leaving position 0; later the text is a recalled command and would
        // overwrite the user's line.
        if (recallIndex == 0) savedText = text;
        recallIndex = recallIndex >= count ? 0 : recallIndex + 1;
    } else if (recallIndex == 0) {
        savedText = text;
        recallIndex = count;
    } else {
        --recallIndex;
    }
    // The index is kept by the caller between calls and may exceed the present count.
    recallIndex = std::clamp(recallIndex, 0, count);
    text = recallIndex == 0 ? savedText : *CommandHistory.At(count - recallIndex);
    cursor = text.Length();
}

bool SearchCommandHistory(Westring& text, int& cursor, int& recallIndex, Westring& savedText, int direction) {
    cursor = std::clamp(cursor, 0, text.Length());
    if (cursor == 0) return false;
    const wchar_t before = text[cursor - 1];
    // These early returns leave the text whole; it is cut at the cursor only once a search starts.
    if (before >= 128 || !std::iswalnum(before)) return false;
    const Westring prefix = text.Left(cursor);
    text = prefix;
    const int count = CommandHistory.Count();
    recallIndex = std::clamp(recallIndex, 0, count);
    if (recallIndex == 0) savedText = prefix;
    int index = recallIndex;
    // count + 1 steps visit each position once and end on the starting one, so a sole match that
    // is already shown is found again.
    for (int step = 0; step <= count; ++step) {
        index += direction > 0 ? 1 : -1;
        if (index > count) index = 0;
        if (index < 0) index = count;
        const Westring& candidate = index == 0 ? savedText : *CommandHistory.At(count - index);
        // Position 0 is passed over: the saved line is no command of the history.
        if (index != 0 && candidate.Length() >= cursor && candidate.Left(cursor) == prefix) {
            text = candidate;
            // The cursor stays behind the prefix, so the next call searches for the same beginning
            // from here.
            recallIndex = index;
            return true;
        }
    }
    return false;
}
