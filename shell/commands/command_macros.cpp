#include "shell/commands/command_macros.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "archives/archive_panel.h"
#include "console/console.h"
#include "console/dialog.h"
#include "console/input_history_hook.h"
#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/dir_search.h"
#include "foundation/environment.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/shell_quote.h"
#include "foundation/string_collections.h"
#include "foundation/temp_dir.h"
#include "panels/command_targets.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/selection.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "viewer_editor/clipboard_store.h"

namespace {

// The list files this process made (full paths): only those are ever deleted.
std::set<std::wstring>& MadeListFiles() {
    static std::set<std::wstring> files;
    return files;
}

wchar_t MacroChar() {
    return static_cast<wchar_t>(static_cast<unsigned char>(CmdChar ? CmdChar : '!'));
}

// A relative name that begins with '-' would read as an option.
Westring GuardOption(const Westring& name) {
    return name.Length() > 0 && name[0] == L'-' ? Westring(L"./") + name : name;
}

// The name without its extension: cut at the last '.' of its last component, unless that begins
// the component ("." and ".." have none).
Westring WithoutExtension(const Westring& name) {
    const int start = name.FindLast(L'/') + 1;
    const int dot = name.FindLast(L'.');
    const Westring last = name.Mid(start, 0);
    if (dot <= start || last == L"." || last == L"..") return name;
    return name.Left(dot);
}

// "!l" items, "!@" and the prompt need a panel; expansions also run without one (tests of plain
// commands, the start-up before panels exist).
struct PanelPair {
    TPanel* panel = nullptr;
    TPanel* other = nullptr;
};

PanelPair PanelsFor(int index) {
    PanelPair pair;
    if (!Panels || index < 0 || index > 1) return pair;
    pair.panel = &Panels[index];
    pair.other = &Panels[1 - index];
    return pair;
}

class Expansion {
public:
    Expansion(const Westring& command, const wchar_t* name, int index, char mode)
        : command_(command), name_(name ? name : L""), mode_(mode), panels_(PanelsFor(index)) {}

    int Run(Westring& out);

private:
    void Literal(wchar_t c) {
        result_ += c;
        literal_.push_back(true);
    }
    void Output(const Westring& text) {
        result_ += text;
        literal_.insert(literal_.end(), text.Length(), false);
    }
    void Flush() {
        if (pending_.Length() == 0) return;
        Output(ShellQuote(pending_));
        pending_ = Westring();
    }
    // Whether what is added now begins a word of the shell line: only there can a name that starts
    // with '-' read as an option (in "!.!" the second name follows the dot of the same word).
    bool AtWordStart() const {
        if (pending_.Length() > 0) return false;
        if (result_.Length() == 0) return true;
        const wchar_t last = result_[result_.Length() - 1];
        return iswspace(static_cast<wint_t>(last)) || wcschr(L";|&()<>`", last) != nullptr;
    }
    Westring Guarded(const Westring& name) const { return AtWordStart() ? GuardOption(name) : name; }
    // Adds a relative name: one that begins a word and starts with '-' gets "./", once for the word.
    void AddRelative(const Westring& text) { pending_ += Guarded(text); }

    Westring CurrentFile(const TPanel* panel) const;
    Westring FullPath(const TPanel* panel, const Westring& file) const;
    int FullPathOrMember(const TPanel* panel, bool otherPanel, Westring& path) const;
    Westring Selection(TPanel* panel, bool fullPaths, int remaining);
    int ListFile(Westring& path);
    int Prompt(int& at, Westring& typed);
    void ExpandVariables();

    Westring command_;
    const Westring name_;
    const char mode_;
    PanelPair panels_;
    Westring result_;
    std::vector<bool> literal_;  // per character of result_: written by the command itself
    Westring pending_;
    // A macro named the entries of a panel that shows none: the line is refused.
    mutable bool namedUnshown_ = false;
};

// A panel that shows no entries (hidden, or in the INFO view) holds a listing the user cannot see:
// a macro that would name its entries names nothing, and the line is refused.
bool NamesUnshownEntries(const TPanel* panel) {
    return panel && !PanelShowsEntries(*panel);
}

Westring Expansion::CurrentFile(const TPanel* panel) const {
    if (mode_ == 1 && panel == panels_.panel) return name_;
    if (!panel) return Westring();
    if (NamesUnshownEntries(panel)) {
        namedUnshown_ = true;
        return Westring();
    }
    return CommandTargetName(*panel, panel->CurrentIndex());
}

Westring Expansion::FullPath(const TPanel* panel, const Westring& file) const {
    Westring path = file;
    const Westring directory = panel ? CommandDirectory(*panel) : GetCurrentDir();
    if (CanonicalisePath(path, directory.Data()) != 0) path = directory.WithTrailingSlash() + file;
    return path;
}

int Expansion::FullPathOrMember(const TPanel* panel, bool otherPanel, Westring& path) const {
    const Westring file = otherPanel ? CurrentFile(panels_.other) : CurrentFile(panels_.panel);
    if (namedUnshown_) return 0;
    if (panel && panel->archive && file.Find(L'/') < 0) {
        path = ExtractArchiveMember(*const_cast<TPanel*>(panel), file.Data());
        return path.Length() > 0 ? 0 : -1;
    }
    path = FullPath(panel, file);
    return 0;
}

Westring Expansion::Selection(TPanel* panel, bool fullPaths, int remaining) {
    Westring items;
    if (!panel) return items;
    if (NamesUnshownEntries(panel)) {
        namedUnshown_ = true;
        return items;
    }
    for (int i = 0; i < panel->count; ++i) {
        entry* e = panel->entries[i];
        if (!e->selected) continue;
        const Westring name = CommandTargetName(*panel, i);
        // Items after the first follow a blank: each begins a word.
        const Westring item = ShellQuote(fullPaths            ? FullPath(panel, name)
                                         : items.Length() > 0 ? GuardOption(name)
                                                              : Guarded(name));
        if (item.Length() + items.Length() + pending_.Length() + remaining + result_.Length() > 1000) break;
        items += item;
        items += L' ';
        e->savedSelection = 1;
        SelectEntry(*panel, i, -1);
    }
    return items;
}

int Expansion::ListFile(Westring& path) {
    StdFile file;
    const int error = CreateTempListFile(path, file);
    if (error != 0) {
        ShowMessageBox(Westring(L"Cannot create the list file"), ErrorText(error).Data(), 0);
        return -1;
    }
    TPanel* panel = panels_.panel;
    bool any = false;
    std::string text;
    // Each line is read as a name of the command's arguments: one beginning with '-' is guarded as
    // on the command line.
    auto add = [&](const Westring& name) {
        text += ShellQuote(GuardOption(name)).ToUtf8().Data();
        text += "\r\n";
    };
    if (NamesUnshownEntries(panel)) namedUnshown_ = true;
    if (panel && !namedUnshown_ && ActsOnSelection(*panel)) {
        for (int i = 0; i < panel->count; ++i) {
            if (!panel->entries[i]->selected) continue;
            add(CommandTargetName(*panel, i));
            any = true;
        }
    }
    if (!any) {
        const Westring current = CurrentFile(panel);
        if (current.Length() > 0) add(current);
    }
    const bool written = file.Write(text.data(), static_cast<int>(text.size())) == 0;
    if (file.Close() != 0 || !written) {
        ShowMessageBox(Westring(L"Cannot write the list file"), path.Data(), 0);
        return -1;
    }
    return 0;
}

// The prompt of "!i" at index `at` (on the CmdChar); `at` is left on the last character consumed.
int Expansion::Prompt(int& at, Westring& typed) {
    Westring prompt(L"?");
    at += 1;  // the 'i'
    if (at + 1 < command_.Length() && command_[at + 1] == L'"') {
        const int close = command_.Find(Westring(L"\""), at + 2);
        if (close > 0) {
            prompt = command_.Mid(at + 2, close - at - 2);
            at = close;
        }
    }
    int columns = 80, rows = 25;
    if (Console) Console->GetSize(&columns, &rows);
    prompt = prompt.Left(std::max(1, columns - 8));
    const int width = std::max(prompt.Length(), 20) + 4;
    int cursorX = 0, cursorY = 0;
    if (Console) Console->GetCursorPos(&cursorX, &cursorY);
    Dialog dialog(-1, -3, width, 5, ScreenColours[COLOUR_MESSAGES]);
    dialog.WriteTextCentred(0, prompt.Data(), ScreenColours[COLOUR_MESSAGES]);
    dialog.AddStringField(0, 1, 1, &typed, width - 2, 512, NO_INPUT_HISTORY);
    const int code = dialog.Run();
    if (code == KEYCODE_ESC || code == 0) return -1;
    dialog.StoreAll();
    if (Console) Console->SetCursorPos(cursorX, cursorY);
    return 0;
}

// The quoting that the command's own characters have open where a reference stands.
enum class Quoting { None, Single, Double };

// The spelling under which the child's environment (the flattened chain) holds the value that the
// look-up of the name found; empty when none does.
Westring SpellingInChildEnvironment(Environment& flat, const Westring& name, const char* value) {
    for (int i = 0; i < flat.Count(); ++i) {
        const KeyedValue* item = flat.At(i);
        if (strcasecmp(item->name.Data(), name.ToUtf8().Data()) == 0 &&
            std::strcmp(item->value.Data(), value) == 0)
            return Westring(item->name.Data());
    }
    return Westring();
}

// $NAME in the command's own characters: the name runs to the next '$', '/' or white space; a known
// name (case ignored) is replaced, and a '$' that ended the name goes too. Values are never scanned
// again, and "\$" stays as written. A value never enters the shell's text: for the shell the
// reference becomes ${NAME} in the spelling of the child's environment (a generated name for one
// the shell cannot write, see ShellVariableName), so that the shell expands it as it expands its
// own variables (split into words, never run). In single quotes the reference is left as typed, as
// a shell would leave it; where the quotes are only seen so here (a comment, a backquoted command,
// bash's $'...'), the shell expands or leaves the reference itself, and the value is data either
// way. The built-ins read the line themselves: cd, $view and $edit get the value quoted as names
// are, set gets it as it is.
void Expansion::ExpandVariables() {
    enum class Reader { Shell, Backslashes, AsIs };
    const Reader reader = IsSetCommand(result_)                                  ? Reader::AsIs
                          : IsCdCommand(result_) || IsViewOrEditCommand(result_) ? Reader::Backslashes
                                                                                 : Reader::Shell;
    Environment flat;
    bool flattened = false;
    Westring out;
    const int length = result_.Length();
    Quoting quoting = Quoting::None;
    for (int i = 0; i < length;) {
        const wchar_t c = result_[i];
        if (!literal_[i]) {
            // What a macro inserted is quoted on its own and opens or closes nothing.
            out += c;
            ++i;
            continue;
        }
        if (c == L'\\' && quoting != Quoting::Single) {
            out += c;
            if (i + 1 < length && literal_[i + 1]) out += result_[++i];
            ++i;
            continue;
        }
        if (c == L'\'' && quoting != Quoting::Double)
            quoting = quoting == Quoting::Single ? Quoting::None : Quoting::Single;
        if (c == L'"' && quoting != Quoting::Single)
            quoting = quoting == Quoting::Double ? Quoting::None : Quoting::Double;
        if (c != L'$') {
            out += c;
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < length && literal_[end] && result_[end] != L'$' && result_[end] != L'/' &&
               !std::iswspace(result_[end]))
            ++end;
        const Westring name = result_.Mid(i + 1, end - i - 1);
        const char* value = name.Length() > 0 ? CommandEnvironment.Get(name.ToUtf8().Data()) : nullptr;
        if (!value) {
            out += c;
            ++i;
            continue;
        }
        Westring replacement;
        if (reader == Reader::AsIs) {
            replacement = Westring(value);
        } else if (reader == Reader::Backslashes) {
            replacement = ShellQuote(Westring(value));
        } else {
            Westring spelling;
            if (quoting != Quoting::Single) {
                if (!flattened) CommandEnvironment.Flatten(flat);
                flattened = true;
                spelling = SpellingInChildEnvironment(flat, name, value);
            }
            if (spelling.Length() == 0) {
                out += c;
                ++i;
                continue;
            }
            replacement =
                Westring(L"${") + Westring(ShellVariableName(spelling.ToUtf8().Data()).c_str()) + L"}";
        }
        out += replacement;
        i = end;
        if (i < length && result_[i] == L'$' && literal_[i]) ++i;
    }
    result_ = out;
}

int Expansion::Run(Westring& out) {
    const wchar_t macro = MacroChar();
    Westring text = command_;
    if (mode_ == 1 && text.Find(macro) < 0) {
        if (text.Length() > 0) text += L' ';
        text += macro;
    }
    command_ = text;
    int answer = 0;
    const int length = command_.Length();
    for (int i = 0; i < length; ++i) {
        const wchar_t c = command_[i];
        if (c != macro) {
            Flush();
            Literal(c);
            continue;
        }
        const wchar_t letter = i + 1 < length ? command_[i + 1] : 0;
        const wchar_t after = i + 2 < length ? command_[i + 2] : 0;
        const int start = i;
        if (mode_ == 2) {
            if (letter == L'i') {
                Westring typed;
                if (Prompt(i, typed) != 0) return -1;
                Westring quoted = ShellQuote(typed);
                EscapeMacroChars(quoted);
                for (int k = 0; k < quoted.Length(); ++k) Literal(quoted[k]);
            } else {
                // The name macro makes the caller run the line once per selected entry.
                if (letter == L't') answer = 1;
                // Kept as written for the later normal pass (a doubled CmdChar stays doubled).
                const int consumed =
                    (letter == L'l' || letter == L'L' || letter == L't') && (after == L'f' || after == L'x')
                        ? 3
                        : (letter ? 2 : 1);
                for (int k = 0; k < consumed && start + k < length; ++k) Literal(command_[start + k]);
                i = start + consumed - 1;
            }
            continue;
        }
        switch (letter) {
            case L'f':
            case L'F': {
                Westring path;
                TPanel* panel = letter == L'f' ? panels_.panel : panels_.other;
                if (FullPathOrMember(panel, letter == L'F', path) != 0) return -1;
                pending_ += path;
                ++i;
                break;
            }
            case L'p':
            case L'P':
            case L's':
            case L'S': {
                const TPanel* panel = (letter == L'p' || letter == L's') ? panels_.panel : panels_.other;
                Westring directory = panel ? CommandDirectory(*panel) : GetCurrentDir();
                if (letter == L's' || letter == L'S') directory = directory.WithTrailingSlash();
                pending_ += directory;
                ++i;
                break;
            }
            case L'x': {
                AddRelative(WithoutExtension(CurrentFile(panels_.panel)));
                ++i;
                break;
            }
            case L't': {
                // Outside the association mode the name is one of the panel's entries.
                if (mode_ != 1 && NamesUnshownEntries(panels_.panel)) namedUnshown_ = true;
                answer = 1;
                ++i;
                if (after == L'x') ++i;
                // The extension of the name is cut, never a dot of what stands before it.
                AddRelative(after == L'x' ? WithoutExtension(name_) : name_);
                break;
            }
            case L'l':
            case L'L': {
                const bool full = after == L'f';
                const bool own = letter == L'l';
                TPanel* panel = own ? panels_.panel : panels_.other;
                if (!own && NamesUnshownEntries(panel)) namedUnshown_ = true;
                Flush();
                const int remaining = length - (i + (full ? 3 : 2));
                if (mode_ == 0 && panel && ActsOnSelection(*panel)) {
                    Output(Selection(panel, full || !own, remaining));
                } else if (own) {
                    const Westring file = CurrentFile(panel);
                    if (file.Length() > 0) Output(ShellQuote(full ? FullPath(panel, file) : Guarded(file)));
                }
                i += full ? 2 : 1;
                break;
            }
            case L'@': {
                Westring path;
                if (ListFile(path) != 0) return -1;
                pending_ += path;
                ++i;
                break;
            }
            case L'n':
                ++i;
                break;
            case L'i': {
                Westring typed;
                if (Prompt(i, typed) != 0) return -1;
                pending_ += typed;
                break;
            }
            default:
                if (letter == macro) {
                    Flush();
                    Literal(macro);
                    ++i;
                    break;
                }
                {
                    // Any other character (or none) after the CmdChar: the current file's name.
                    TPanel* panel = panels_.panel;
                    const Westring file = CurrentFile(panel);
                    if (panel && panel->archive && file.Length() > 0) {
                        const Westring member = ExtractArchiveMember(*panel, file.Data());
                        if (member.Length() == 0) return -1;
                        pending_ += member;
                    } else {
                        AddRelative(file);
                    }
                }
                break;
        }
    }
    if (namedUnshown_) {
        ShowMessageBox(Westring(L"The panel shows no files"), L"The command names files and is not run.", 0);
        return -1;
    }
    Flush();
    if (mode_ != 2) ExpandVariables();
    out = result_;
    return answer;
}

Westring ListFileName(int n) {
    wchar_t name[40];
    std::swprintf(name, 40, L"YV#%u.%d", static_cast<unsigned>(getpid()) & 0xFFFF, n);
    return Westring(name);
}

bool ListFileExists(const Westring& directory, const Westring& name) {
    CDirSearch search;
    const Westring pattern = directory.WithTrailingSlash() + name;
    return FindFirstClose(search, pattern.Data(), FIND_DIRECTORIES | FIND_HIDDEN) == 0;
}

}  // namespace

int ExpandCommandMacros(wchar_t* buffer, const wchar_t* name, int panelIndex, char mode) {
    Westring command(buffer);
    Westring result;
    const int answer = Expansion(command, name, panelIndex, mode).Run(result);
    if (answer < 0) return answer;
    if (result.Length() >= kMacroBufferSize) {
        ShowMessageBox(Westring(L"The command is too long"), nullptr, 0);
        return -1;
    }
    std::wmemcpy(buffer, result.Data(), result.Length() + 1);
    return answer;
}

int ExpandMacrosInString(Westring& command, const wchar_t* name, int panelIndex, int mode) {
    if (command.Length() >= kMacroBufferSize) {
        ShowMessageBox(Westring(L"The command is too long"), nullptr, 0);
        return -1;
    }
    std::vector<wchar_t> buffer(kMacroBufferSize, 0);
    std::wmemcpy(buffer.data(), command.Data(), command.Length() + 1);
    const int answer = ExpandCommandMacros(buffer.data(), name, panelIndex, static_cast<char>(mode));
    if (answer >= 0) command = Westring(buffer.data());
    return answer;
}

void EscapeMacroChars(Westring& text) {
    const wchar_t macro = MacroChar();
    Westring out;
    for (int i = 0; i < text.Length(); ++i) {
        out += text[i];
        if (text[i] == macro) out += macro;
    }
    text = out;
}

void UndoubleMacroChars(Westring& text) {
    const wchar_t macro = MacroChar();
    Westring out;
    for (int i = 0; i < text.Length(); ++i) {
        out += text[i];
        if (text[i] == macro && i + 1 < text.Length() && text[i + 1] == macro) ++i;
    }
    text = out;
}

void MakeTempListFileName(Westring& path, const wchar_t* directory) {
    const Westring base = directory ? Westring(directory) : Westring(GetTempDir().Data());
    for (int n = 0;; ++n) {
        const Westring name = ListFileName(n);
        if (!ListFileExists(base, name)) {
            path = base.WithTrailingSlash() + name;
            return;
        }
    }
}

int CreateTempListFile(Westring& path, StdFile& file) {
    const Westring base(GetTempDir().Data());
    int error = 17;
    for (int n = 0; n < 100000; ++n) {
        const Westring name = ListFileName(n);
        if (ListFileExists(base, name)) continue;
        // A name taken between the look and the creation (a link planted there included) is
        // refused by the exclusive creation and the next one is tried.
        error = CreateTempFile(name.Data(), file);
        if (error == 0) {
            path = base.WithTrailingSlash() + name;
            MadeListFiles().insert(std::wstring(path.Data()));
            return 0;
        }
        if (error != 17) break;
    }
    return error;
}

void DeleteTempListFiles() {
    std::set<std::wstring>& files = MadeListFiles();
    for (auto it = files.begin(); it != files.end();) {
        RemoveFile(it->c_str());
        it = files.erase(it);
    }
}
