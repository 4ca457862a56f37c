/*
 * Carries out one command line: directory changes, variable settings and file viewing or editing
 * are done in the program itself, and other commands go to a shell, in the terminal or detached.
 * ExecuteCommand is the way in. It tries the built-in forms first, then enters the panel's
 * directory, gives the screen to the command through RunExternalCommand and takes it back
 * afterwards. Variables set here are kept in CommandEnvironment, which the home and variable
 * expansions read, so a setting affects the commands after it. OpenByAssociation only builds a
 * command and leaves the running to its caller.
 */
#include "shell/commands/run_commands.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <cwctype>
#include <string>

#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/environment.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/shell_quote.h"
#include "foundation/string_collections.h"
#include "foundation/temp_dir.h"
#include "foundation/wildcard.h"
#include "panels/associations.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "shell/clock.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/program_frame.h"
#include "shell/run_command_line.h"
#include "viewer_editor/clipboard_store.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_viewer.h"

namespace {

// The space test keeps longer names out. RunVcd depends on this: its own line begins with
// "vcdpgm.exe", so passing it back to ExecuteCommand does not end up here again.
bool IsVcdCommand(const Westring& command) {
    return command.Length() >= 3 && command.Left(3) == L"vcd" &&
           (command.Length() == 3 || command[3] == L' ');
}

// An odd number of backslashes right before index i escapes the character there.
bool EscapedAt(const Westring& text, int i) {
    // Backslashes pair up: in \\& the count is 2, so they stand for one backslash and the '&' is
    // free, while in \& the count is 1 and the '&' is escaped.
    int backslashes = 0;
    while (i - 1 - backslashes >= 0 && text[i - 1 - backslashes] == L'\\') ++backslashes;
    return backslashes % 2 == 1;
}

// A trailing '&' that is neither escaped nor the end of "&&".
bool EndsInDetach(const Westring& command) {
    const int last = command.Length() - 1;
    if (last < 0 || command[last] != L'&' || EscapedAt(command, last)) return false;
    // In \&& the first '&' is escaped and so is plain text, which leaves the last one as a real
    // detach mark.
    return !(last > 0 && command[last - 1] == L'&' && !EscapedAt(command, last - 1));
}

// stat follows symbolic links, so a link to a directory counts. A failing stat, whatever its
// cause, answers false.
bool IsExistingDirectory(const Westring& path) {
    struct stat status;
    return stat(path.ToUtf8().Data(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The ${NAME} references that the macro expansion leaves for the shell, replaced by their values,
// for finding the program as the shell will.
Westring WithVariableValues(const Westring& word) {
    Westring out;
    const int length = word.Length();
    for (int i = 0; i < length; ++i) {
        // For "${HOME}/bin" the search starts at index 2 and finds the brace at 6, so the name is
        // the 4 characters from index 2. A "${" that is not closed is copied as it stands.
        const int close =
            i + 1 < length && word[i] == L'$' && word[i + 1] == L'{' ? word.Find(Westring(L"}"), i + 2) : -1;
        if (close < 0) {
            out += word[i];
            continue;
        }
        const std::string name = VariableSpelling(word.Mid(i + 2, close - i - 2).ToUtf8().Data());
        const char* value = CommandEnvironment.Get(name.c_str());
        // A variable that is not set leaves nothing behind, as in the shell.
        if (value) out += Westring(value);
        i = close;
    }
    return out;
}

void RunCd(const Westring& command, int panelIndex, int& answer) {
    Westring directory;
    ResolveCdArgument(command, panelIndex, directory);
    TPanel& panel = Panels[panelIndex];
    // The order matters: SetPanelPath changes the panel, so it is reached only once the directory
    // is known to exist.
    if (directory.Length() > 0 && IsExistingDirectory(directory) && SetPanelPath(panel, directory)) {
        panel.info = 0;
        ChangePanelDir(Panels, panelIndex, L"", false, 0, 0);
        answer = 0;
        return;
    }
    ShowMessageBox(Westring(L"Invalid directory"), directory.Data(), 0);
    answer = -1;
}

void RunSet(const Westring& command) {
    // Skips the four characters "set ", which IsSetCommand has checked. "set EDITOR=vi" leaves
    // "EDITOR=vi" with the sign at 6, giving the name "EDITOR" and the 2 characters after the sign
    // as value.
    const Westring assignment = command.Mid(4, command.Length() - 4).Trim();
    const int equals = assignment.Find(L'=');
    if (equals < 0) return;
    const Westring name = assignment.Left(equals);
    const Westring value = assignment.Mid(equals + 1, assignment.Length() - equals - 1);
    CommandEnvironment.Set(name.ToUtf8().Data(), value.ToUtf8().Data());
}

}  // namespace

// The third character may follow without a space, so "cd.." and "CD \" are taken here. A bare "cd"
// has only two characters and is not.
bool IsCdCommand(const Westring& command) {
    if (command.Length() < 3) return false;
    const wchar_t c = command[2];
    return std::towlower(command[0]) == L'c' && std::towlower(command[1]) == L'd' &&
           (c == L'\\' || c == L'.' || c == L' ');
}

// Splits at the first unescaped space or bar. The bar stays with the arguments: "ls|wc" splits at
// 2 into "ls" and "|wc". With no separator, or one at index 0, the whole line is the program and
// the arguments are empty.
Westring ProgramWord(const Westring& line, Westring* arguments) {
    const int split = FindUnescaped(line, L" |");
    Westring program = line, rest;
    if (split > 0) {
        program = line.Left(split);
        rest = TrimCommandText(line.Mid(split, line.Length() - split));
    }
    if (arguments) *arguments = RemoveBackslashEscapes(rest);
    return RemoveBackslashEscapes(program);
}

// RunExternalCommand drops a leading '#' before it compares the program word, so the mark is
// dropped here too and both agree on what is a view or edit command.
bool IsViewOrEditCommand(const Westring& command) {
    const Westring line =
        command.Length() > 0 && command[0] == L'#' ? command.Mid(1, command.Length() - 1) : command;
    const Westring program = ProgramWord(line, nullptr);
    return program == L"$view" || program == L"$edit";
}

bool IsSetCommand(const Westring& command) {
    return WildcardMatch(L"set *=*", command.Data());
}

// Reads HOME from CommandEnvironment, so a "set HOME=..." command takes effect here. An unset or
// empty value falls back to the password database, and if that has none either the answer is an
// empty string.
Westring HomeDirectory() {
    const char* home = CommandEnvironment.Get("HOME");
    if (home && *home) return Westring(home);
    if (const struct passwd* user = getpwuid(getuid()))
        if (user->pw_dir && *user->pw_dir) return Westring(user->pw_dir);
    return Westring();
}

// Answers 10 when at least one of the owner, group and other execute bits is set, whoever the user
// is. A null path or a failing stat gives 11, the same as a file without those bits.
int GetExecutableKind(const wchar_t* path) {
    struct stat status;
    if (!path || stat(Westring(path).ToUtf8().Data(), &status) != 0) return 11;
    return (status.st_mode & 0111) ? 10 : 11;
}

// Only a regular file is run: a shell told to run a FIFO may wait on it for ever.
bool IsExecutableEntry(const entry& e) {
    return !(e.flags & ENTRY_DIRECTORY) && S_ISREG(e.mode) && (GetAccessBits(e) & 1) != 0;
}

void ExpandHomeAndVariables(Westring& text) {
    Westring source = text;
    if (source.Length() >= 2 && source[0] == L'~' && source[1] == L'/')
        source = HomeDirectory().WithTrailingSlash() + source.Mid(2, source.Length() - 2);
    Westring out;
    const int length = source.Length();
    for (int i = 0; i < length;) {
        if (source[i] != L'$') {
            out += source[i++];
            continue;
        }
        int end = i + 1;
        // The limit of 128 keeps names to ASCII, because iswalnum may also accept accented
        // letters, depending on the locale.
        while (end < length && source[end] < 128 && (std::iswalnum(source[end]) || source[end] == L'_'))
            ++end;
        // A '$' with no name after it is ordinary text and is kept.
        if (end == i + 1) {
            out += source[i++];
            continue;
        }
        const char* value = CommandEnvironment.Get(source.Mid(i + 1, end - i - 1).ToUtf8().Data());
        i = end;
        if (value && *value) {
            out += Westring(value);
            // A '$' directly after a name that has a value only ends the name and is dropped: with
            // A set to x, "$A$bc" becomes "xbc". Without a value it stays and begins the next
            // reference.
            if (i < length && source[i] == L'$') ++i;
        }
    }
    text = out;
}

void WrapInSessionPrefix(Westring& command) {
    Westring wrapped = Background;
    // The first '!' in the template is where the command goes: for "a ! b" the mark is 2, and "ls"
    // gives "a ls b". A template without the mark is put in front, with a space between.
    const int mark = wrapped.Find(L'!');
    if (mark < 0) {
        wrapped += L' ';
        wrapped += command;
    } else {
        wrapped = wrapped.Left(mark) + command + wrapped.Mid(mark + 1, wrapped.Length() - mark - 1);
    }
    command = wrapped;
}

void ResolveCdArgument(const Westring& command, int panelIndex, Westring& directory) {
    // directory is both input and output: a non-empty value is the base for relative paths,
    // otherwise the panel's path is. When nothing is found it keeps the value it came with.
    const Westring base = directory.Length() > 0 ? directory : Westring(Panels[panelIndex].path);
    // Starts right after "cd" and skips only spaces, so "cd.." yields "..".
    int start = 2;
    while (start < command.Length() && command[start] == L' ') ++start;
    Westring argument = RemoveBackslashEscapes(command.Mid(start, command.Length() - start));
    if (argument == L"~" || (argument.Length() >= 2 && argument[0] == L'~' && argument[1] == L'/'))
        argument = HomeDirectory() + argument.Mid(1, argument.Length() - 1);
    Westring path = argument;
    if (CanonicalisePath(path, base.Data()) != 0) {
        ShowMessageBox(Westring(L"Invalid path"), argument.Data(), 0);
        return;
    }
    if (IsExistingDirectory(path)) {
        directory = path;
        return;
    }
    // A name the directory does not hold: the panel's tree may know a directory that begins with it,
    // below the base first, then anywhere in the tree.
    const CTree* tree = Panels[panelIndex].tree;
    // Node names are single path components, so an argument with a slash cannot match one. An
    // empty argument must stop here because a comparison over 0 characters would match the first
    // node.
    if (!tree || !tree->root || argument.Length() == 0 || wcschr(argument.Data(), L'/')) return;
    TREENODE* baseNode = FindTreeNode(*tree, base.Data(), false);
    if (!baseNode) return;
    const int n = argument.Length();
    auto matches = [&](const TREENODE* node) {
        return CompareNoCaseN(node->name.Data(), argument.Data(), n) == 0;
    };
    const TREENODE* found = nullptr;
    // Preorder below the base: children before their own subtrees, the base itself excluded.
    for (const TREENODE* node = baseNode->child; node && !found;) {
        if (matches(node)) {
            found = node;
            break;
        }
        if (node->child) {
            node = node->child;
            continue;
        }
        while (node && node != baseNode && !node->next) node = node->parent;
        // The climb ends either at a node with an unvisited sibling or at the base. Stopping at
        // the base keeps the walk from going on to the base's own siblings.
        node = node && node != baseNode ? node->next : nullptr;
    }
    if (!found) found = FindNextNodeByPrefix(tree->root, tree->root, argument.Data());
    // Coming back to the root counts as no match, and directory is left alone.
    if (found && found != tree->root) directory = TreeNodePath(found);
}

void RunVcd(const Westring& command, int panelIndex) {
    // The answer file is made before the command runs, so that nobody else can own its name.
    std::string pattern = std::string(GetTempDir().Data()) + "/yv2cd.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        ShowMessageBox(ErrorText(errno), L"vcd", 0);
        return;
    }
    // Only the reserved name is needed, since the shell's redirection opens the file again by
    // itself.
    close(fd);
    const Westring answerFile(pattern.c_str());
    const Westring arguments = TrimCommandText(command.Mid(3, command.Length() - 3));
    Westring line(L"vcdpgm.exe ");
    line += arguments;
    line += Westring(L" > ");
    line += ShellQuote(answerFile);
    ExecuteCommand(line.Data(), panelIndex, L"", 0);

    std::string text;
    if (FILE* file = std::fopen(pattern.c_str(), "rb")) {
        char buffer[513];
        const size_t got = std::fread(buffer, 1, 512, file);
        text.assign(buffer, got);
        std::fclose(file);
    }
    // Removed before the answer is judged, so the early returns below leave no file behind.
    unlink(pattern.c_str());
    TPanel& panel = Panels[panelIndex];
    panel.rereadPending = true;
    // The answer names the directory on its first line.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    if (text.size() <= 1) return;
    Westring directory(text.c_str());
    // An answer that is not an existing directory is dropped without a message, and the panel
    // stays where it is.
    if (CanonicalisePath(directory, panel.path) != 0 || !IsExistingDirectory(directory)) return;
    GoToPanelPath(Panels, panelIndex, directory.Data(), 0, 0);
}

int RunExternalCommand(const Westring& command) {
    Westring line = command;
    bool forceTerminal = false, forceDetached = false;
    // The '#' is tested first, so in "#prog &" the '&' is not taken as a detach mark but stays in
    // the line for the shell.
    if (line.Length() > 0 && line[0] == L'#') {
        line = line.Mid(1, line.Length() - 1);
        forceTerminal = true;
    } else if (EndsInDetach(line)) {
        line = TrimCommandTextRight(line.DropRight(1));
        forceDetached = true;
    }
    Westring arguments;
    const Westring program = ProgramWord(line, &arguments);
    // These two run inside the program, without a shell. ProgramWord has already removed the
    // backslashes, so the rest of the line is passed on as one file name.
    if (program == L"$view") {
        ViewFile(arguments.Data(), -1);
        return 0;
    }
    if (program == L"$edit") {
        EditFile(arguments.Data(), -1, 0);
        return 0;
    }
    Westring path;
    // The program word is used only to decide how to launch. The shell gets the line itself, with
    // its escapes and variable references intact.
    if (!forceTerminal && FindProgramOnPath(WithVariableValues(program).Data(), path) &&
        (forceDetached || UsesX11(path)))
        return RunDetached(BuildShellLaunch(line)) == 0 ? 0 : -1;
    if (!Console) return -1;
    return RunInTerminal(BuildShellLaunch(line), *Console);
}

int ExecuteCommand(const wchar_t* text, int panelIndex, const wchar_t* shownText, char flags) {
    ReapChildren();
    const Westring command(text ? text : L"");
    if (panelIndex < 0 || panelIndex > 1) panelIndex = 0;
    // cd changes a panel rather than a child process, so without panels it is treated like other
    // commands.
    if (Panels && IsCdCommand(command)) {
        int answer = -1;
        RunCd(command, panelIndex, answer);
        return answer;
    }
    if (Panels && IsVcdCommand(command)) {
        RunVcd(command, panelIndex);
        // RunVcd may have moved the panel, so the current directory of the process is brought into
        // line with it.
        SetCurrentDir(Panels[panelIndex].path);
        return 0;
    }
    if (IsSetCommand(command)) {
        RunSet(command);
        return 0;
    }
    // Bit 8 in flags runs the command in the current directory. Otherwise a panel directory that
    // cannot be entered stops the command before the screen is touched.
    if (Panels && !(flags & 8)) {
        const Westring directory = GetPanelDir(Panels[panelIndex]);
        const int error = SetCurrentDir(directory.Data());
        if (error != 0) {
            ShowMessageBox(ErrorText(error), directory.Data(), 0);
            return -1;
        }
    }
    SetPanelsVisible(false);
    RemoveClock();
    CellRect savedArea;
    if (Console) {
        const ColourAttr colour = ScreenColours[COLOUR_COMMAND_LINE];
        int columns = 80, rows = 25;
        Console->GetSize(&columns, &rows);
        Console->SetTextAttribute(colour);
        Console->SetCursorSize(15);
        const Westring shown(shownText ? shownText : L"");
        Console->WriteText(0, rows - 2, shown.Left(columns).AlignLeft(columns).Data(), colour);
        Console->FillRect(0, rows - 1, columns, 1, colour);
        // On 25 rows the shown text is on row 23 and output starts on row 24. With no text the
        // output starts on row 23 itself.
        Console->SetCursorPos(0, shown.Length() > 0 ? rows - 1 : rows - 2);
        Console->GetSelectableArea(&savedArea);
        Console->SetSelectableArea(0, 0, columns, rows);
    }
    SetWindowTitle(command.Data());
    const int answer = RunExternalCommand(command);
    SetWindowTitle(nullptr);
    if (Console) {
        Console->RestoreSelectableArea(savedArea);
        UpdateScreenGeometry();
        Console->WriteTTY((flags & 1) ? "\n\n" : "\n");
        Console->SetCursorSize(0);
    }
    // The command may have changed files in either directory, so both panels are marked for
    // rereading, even after a failure.
    if (Panels)
        for (int i = 0; i < 2; ++i) Panels[i].rereadPending = true;
    return answer;
}

int OpenByAssociation(const entry& e, Westring& command, int panelIndex) {
    Westring text;
    if (Associations.FindWide(e, text)) {
        // An answer of 1 still means a usable command, so only a negative one stops. command is
        // written only on success.
        const int answer = ExpandMacrosInString(text, e.name, panelIndex, 1);
        if (answer < 0) return -1;
        command = text;
        return 0;
    }
    if (!IsExecutableEntry(e)) return -1;
    Westring path(e.name);
    if (Panels) CanonicalisePath(path, GetPanelDir(Panels[panelIndex]).Data());
    Westring expanded;
    // The template is empty here. Mode 1 supplies a macro for a command that has none, so the
    // expansion produces the program's own path.
    if (ExpandMacrosInString(expanded, path.Data(), panelIndex, 1) < 0) return -1;
    command = expanded;
    return 0;
}

void OpenInFileManager(const Westring& directory) {
    static const struct {
        const wchar_t* program;
        const wchar_t* arguments;
    } managers[] = {{L"nautilus", L"--browser !"}, {L"dolphin", L"!"}};
    for (const auto& manager : managers) {
        Westring path;
        if (!FindProgramOnPath(manager.program, path)) continue;
        Westring arguments(manager.arguments);
        // The result is used without a check, so every row of the table needs a '!'.
        const int mark = arguments.Find(L'!');
        arguments = arguments.Left(mark) + ShellQuote(directory) +
                    arguments.Mid(mark + 1, arguments.Length() - mark - 1);
        // The closing '&' makes RunExternalCommand detach the manager without asking whether it is
        // an X11 program, so the terminal is not held until it closes.
        const Westring command = ShellQuote(path) + L" " + arguments + L" &";
        ExecuteCommand(command.Data(), ActivePanel, L"", 1);
        return;
    }
}
