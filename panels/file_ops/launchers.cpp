/*
 * Turns files into desktop entry files in the Desktop directory, which start a program or open a
 * document. MakeDesktopObjects takes the targets from the panel, asks in one dialog for a whole
 * selection or for a single entry, and hands each path to MakeDesktopLauncher. That resolves the
 * path, quotes it as an Exec argument, has DesktopLauncherText build the text and replaces the
 * file. The two layers of escaping have a fixed order: quoting for Exec first, then escaping as a
 * key file value.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "console/dialog.h"
#include "console/settings.h"
#include "foundation/atomic_replace.h"
#include "foundation/case_fold.h"
#include "foundation/paths.h"
#include "panels/command_targets.h"
#include "panels/file_ops/links.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/selection.h"
#include "panels/tree.h"

// Both dialogs copy their check box back here before they look at the answer, so leaving with Esc
// does not skip the update.
bool LauncherTerminal = false;

namespace {

// Characters the desktop entry rules reserve in an Exec argument: one of them makes it quoted.
bool IsReservedInExec(wchar_t c) {
    // '%' is not listed because it needs no quotes: QuoteExecArgument doubles it whether the
    // argument is quoted or not.
    switch (c) {
        case L' ':
        case L'\t':
        case L'\n':
        case L'"':
        case L'\'':
        case L'\\':
        case L'>':
        case L'<':
        case L'~':
        case L'|':
        case L'&':
        case L';':
        case L'$':
        case L'*':
        case L'?':
        case L'#':
        case L'(':
        case L')':
        case L'`':
            return true;
        default:
            return false;
    }
}

// A key file value: backslashes, tabs, line ends and a leading blank escaped. Other control
// characters and bytes that are not UTF-8 have no form there: false.
bool EscapeValue(const Westring& value, Westring& out) {
    out = Westring();
    for (int i = 0; i < value.Length(); i++) {
        const wchar_t c = value[i];
        // The named escapes must come before the control character test, since line ends and tabs
        // are themselves below 0x20. The unsigned cast puts a negative wchar_t above 0x10FFFF, so
        // it is refused too.
        if (c == L'\\')
            out += L"\\\\";
        else if (c == L'\n')
            out += L"\\n";
        else if (c == L'\t')
            out += L"\\t";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L' ' && i == 0)
            out += L"\\s";
        else if (c < 0x20 || c == 0x7F || static_cast<uint32_t>(c) > 0x10FFFF)
            return false;
        else
            out += c;
    }
    return true;
}

// Directories are opened, not run, even though they carry execute bits.
bool IsExecutableFile(const wchar_t* name) {
    // stat follows symbolic links, so a link to a program counts as one. Any one of the three
    // execute bits is enough, and a failing stat counts as not executable.
    struct stat status;
    return stat(Westring(name).ToUtf8().Data(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & 0111) != 0;
}

}  // namespace

void TitleFromFileName(const wchar_t* name, Westring& title) {
    // "My.Photo.JPG" becomes "my.photo" and then "My.photo". A name whose only dot comes first
    // leaves an empty title, hence the length check before title[0].
    title = Westring(name);
    int dot = title.FindLast(L'.');
    if (dot >= 0) title = title.Left(dot);
    title = title.ToLower();
    if (title.Length() > 0) title[0] = UpperChar(title[0]);
}

Westring QuoteExecArgument(const Westring& argument) {
    // An empty argument is quoted too, or it would vanish from the command line. Inside quotes
    // four characters take a backslash, and a '%' is doubled because a single one starts a field
    // code: /a b/5%$ becomes "/a b/5%%\$".
    bool quote = argument.Length() == 0;
    for (int i = 0; i < argument.Length() && !quote; i++) quote = IsReservedInExec(argument[i]);
    Westring out;
    if (quote) out += L'"';
    for (int i = 0; i < argument.Length(); i++) {
        const wchar_t c = argument[i];
        if (quote && (c == L'"' || c == L'`' || c == L'$' || c == L'\\')) out += L'\\';
        out += c;
        if (c == L'%') out += L'%';
    }
    if (quote) out += L'"';
    return out;
}

bool DesktopLauncherText(const Westring& title, const Westring& command, bool terminal, Estring& text) {
    text = Estring();
    Westring name, exec;
    // Runs on top of the Exec quoting, so a \$ in the command is stored as \\$. A line end in the
    // title becomes \n and cannot start a key of its own.
    if (!EscapeValue(title, name) || !EscapeValue(command, exec)) return false;
    text += "#!/usr/bin/env xdg-open\n\n[Desktop Entry]\nVersion=1.0\nEncoding=UTF-8\nName=";
    text += name.ToUtf8();
    text += "\nExec=";
    text += exec.ToUtf8();
    text += terminal ? "\nTerminal=true\n" : "\nTerminal=false\n";
    text += "Type=Application\n";
    return true;
}

void MakeDesktopLauncher(const wchar_t* name, const wchar_t* title, bool terminal) {
    const Westring shownTitle(title);
    // The title names the file: a '/' would put it outside the Desktop directory.
    if (shownTitle.Find(L'/') >= 0) return;
    const char* home = getenv("HOME");
    Westring path = home ? Westring(home).WithTrailingSlash() : Westring();
    path += L"Desktop/";
    path += shownTitle;
    path += L".desktop";

    Westring target(name);
    if (CanonicalisePath(target, nullptr) != 0) return;
    Westring command = QuoteExecArgument(target);
    // The prefix is added after quoting so that its blank still separates two arguments: xdg-open
    // "/a b/c.txt".
    if (!IsExecutableFile(name)) command = Westring(L"xdg-open ") + command;

    Estring text;
    if (!DesktopLauncherText(shownTitle, command, terminal, text)) return;
    // Opened only once the text exists, so a refused title or command never gets this far. The
    // mode is set on the open file before Commit.
    AtomicReplace replace(path.Data());
    if (replace.Error() != 0) return;
    // A launcher is run by its owner only.
    if (fchmod(replace.File().Descriptor(), 0700) != 0) return;
    replace.File().Write(text.Data(), text.Length());
    replace.Commit();
}

void MakeDesktopObjects(TPanel& panel) {
    if (panel.count == 0 || panel.archive) return;
    // The entries themselves with their full paths (in Tree mode the node under the cursor), never
    // "..", and nothing at all from a panel that shows no entries.
    const std::vector<TCommandTarget> targets = CommandTargets(panel);
    if (targets.empty() || targets.front().inArchive) return;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    char terminal = LauncherTerminal ? 1 : 0;
    // In Tree mode the target is the node under the cursor, so the selection count does not matter
    // and the single dialog is used.
    if (panel.selectedCount > 0 && !panel.InTreeView()) {
        char heading[40];
        std::snprintf(heading, sizeof heading, "Make %d objects", static_cast<int>(targets.size()));
        Dialog dialog(-1, -4, 44, 8, colour);
        static const char kLetters[] = {0, 'f'};
        dialog.SetHotLetters(kLetters, sizeof kLetters);
        dialog.AddStaticText(-1, 0, heading, 0);
        dialog.AddCheckBox(8, 3, 1, &terminal, "Terminal session", true);
        dialog.AddOkCancel(-1, -1, 1);
        int answer = dialog.Run();
        LauncherTerminal = terminal != 0;
        if (answer == KEYCODE_ESC) return;
        dialog.SetHidden(true);
        // The targets come in panel order: one walk over the entries finds each one's index.
        int index = 0;
        // index is not reset between targets, which keeps the search to one pass over the panel.
        for (const TCommandTarget& target : targets) {
            Westring title;
            TitleFromFileName(target.path.FileNamePart().Data(), title);
            MakeDesktopLauncher(target.path.Data(), title.Data(), LauncherTerminal);
            while (index < panel.count && panel.entries[index] != target.item) index++;
            if (index < panel.count) SelectEntry(panel, index, -1);
        }
        return;
    }

    const Westring& path = targets.front().path;
    Westring title;
    TitleFromFileName(path.FileNamePart().Data(), title);
    Westring shown = path.FileNamePart();
    if (shown.Length() > ScreenColumns - 10) shown = shown.Left(ScreenColumns - 10);
    // At least 40, plus a margin that makes the width even: 40 gives 44, 41 gives 46.
    int width = shown.Length() > 40 ? shown.Length() : 40;
    width += width % 2 ? 5 : 4;
    // Other files get a lower dialog without the check box; terminal then keeps the remembered
    // value and is stored back unchanged.
    const bool executable = IsExecutableFile(path.Data());
    Dialog dialog(-1, -4, width, executable ? 10 : 8, colour);
    static const char kLetters[] = {0, 0, 0, 'f'};
    dialog.SetHotLetters(kLetters, sizeof kLetters);
    dialog.AddStaticText(-1, 0, "Make an object for", 0);
    dialog.WriteTextCentred(1, shown.Data(), colour);
    dialog.AddStaticText(1, 3, "Title:", 0);
    dialog.AddStringField(8, 3, 1, &title, 33, 250, 13);
    if (executable) dialog.AddCheckBox(8, 5, 1, &terminal, "Terminal session", true);
    dialog.AddOkCancel(-1, -1, 1);
    int answer = dialog.Run();
    LauncherTerminal = terminal != 0;
    if (answer == KEYCODE_ESC) return;
    dialog.SetHidden(true);
    MakeDesktopLauncher(path.Data(), title.Data(), LauncherTerminal);
}
