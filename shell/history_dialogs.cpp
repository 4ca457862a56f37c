/*
 * Shows the directory and command histories as list dialogs and acts on the choice. A chosen
 * directory is set as the panel's path and then entered. The command browser runs its dialog in a
 * loop: help, searching and deleting return to the list, while running a command, taking it into
 * the command line or leaving ends it. Both lists open on the newest entry, the last one, and work
 * directly on the shared history stores.
 */
#include <cwchar>

#include "console/console.h"
#include "console/dialog.h"
#include "console/key_codes.h"
#include "console/list_box.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/string_collections.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "shell/commands/child_process.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/run_command_line.h"
#include "viewer_editor/clipboard_store.h"

namespace {

// The input history that the search field uses.
enum { HISTORY_SEARCH_INPUT = 0 };

// The text the browser's F7 asks for; kept for the run so that the next search starts from it.
Westring browserSearchText;

// Without a console the sizes stay at 80 by 25.
void ScreenSize(int* columns, int* rows) {
    *columns = 80;
    *rows = 25;
    if (Console) Console->GetSize(columns, rows);
}

int LongestEntry(const WestringStore& list) {
    int longest = 0;
    for (int i = 0; i < list.Count(); i++)
        if (list.At(i)->Length() > longest) longest = list.At(i)->Length();
    return longest;
}

// Looks for the search text in one command after another, from `from` in the direction (-1 older,
// +1 newer); selects the first that holds it or says that none does.
void SearchCommands(ListBoxBase& list, int from, int direction) {
    // The entry at from is examined too, so a repeated search has to start one past the selection.
    // An empty search text, or a start outside the list, goes straight to the message.
    if (browserSearchText.Length() > 0) {
        for (int i = from; i >= 0 && i < CommandHistory.Count(); i += direction) {
            if (CommandHistory.At(i)->FindNoCase(browserSearchText) >= 0) {
                *list.selection = i;
                list.Draw();  // scrolls the selection into view
                return;
            }
        }
    }
    ShowMessageBox(Westring(L"String not found"), nullptr, MB_OK);
}

bool AskSearchText() {
    Dialog dialog(-1, -4, 60, 4, ScreenColours[COLOUR_MESSAGES]);
    dialog.AddStaticText(1, 0, "Search:", ScreenColours[COLOUR_MESSAGES]);
    dialog.AddStringField(1, 1, 1, &browserSearchText, 55, 255, HISTORY_SEARCH_INPUT);
    return dialog.Run() == KEYCODE_ENTER;
}

}  // namespace

Westring ChooseFromDirectoryHistory() {
    const int count = DirectoryHistory.Count();
    if (count == 0) return Westring();
    int columns, rows;
    ScreenSize(&columns, &rows);
    int width = LongestEntry(DirectoryHistory);
    if (width < 21) width = 21;
    // Leaves room for the frame and a margin: on 80 columns a width of 75 or more becomes 74, and
    // the dialog adds 2.
    if (width >= columns - 5) width = columns - 6;
    int height = count;
    if (height > rows - 5) height = rows - 5;

    int selection = count - 1;
    Dialog dialog(-1, -4, width + 2, height + 2, ScreenColours[COLOUR_MENU]);
    dialog.WriteTextCentred(-1, L" Directory History ", ScreenColours[COLOUR_MENU]);
    dialog.AddListBoxWestring(0, 0, 1, width, height, &DirectoryHistory, &selection, 0);
    if (dialog.Run() != KEYCODE_ENTER || selection < 0 || selection >= DirectoryHistory.Count())
        return Westring();
    return *DirectoryHistory.At(selection);
}

void GoToDirectoryFromHistory(TPanel& panel) {
    const Westring directory = ChooseFromDirectoryHistory();
    if (directory.Length() == 0) return;
    // The path is set first; if that is refused, the error is shown and no directory change is
    // attempted.
    if (!SetPanelPath(panel, directory)) {
        ShowPanelError(Westring(L"Invalid directory"), directory.Data());
        return;
    }
    ChangePanelDir(Panels, PanelIndex(panel), L"", false, -1, 0);
}

int CommandHistoryBrowser(int activePanel, Westring& commandLine, int& cursor) {
    if (CommandHistory.Count() == 0) return 0;
    int columns, rows;
    ScreenSize(&columns, &rows);
    int width = LongestEntry(CommandHistory);
    if (width < 8) width = 8;
    // Rounds up to an even width and adds two columns: a longest entry of 9 gives 12, one of 8
    // gives 10.
    width = (width + 1) / 2 * 2 + 2;
    if (width >= columns - 5) width = columns - 6;
    int height = CommandHistory.Count();
    // On 25 rows, 20 or more commands get a list of 19 rows.
    if (height >= rows - 5) height = rows - 6;

    int selection = CommandHistory.Count() - 1;
    Dialog dialog(-1, -3, width + 2, height + 2, ScreenColours[COLOUR_MENU]);
    dialog.WriteTextCentred(-1, L" History ", ScreenColours[COLOUR_MENU]);
    const int listIndex = dialog.AddListBoxWestring(0, 0, 1, width, height, &CommandHistory, &selection, 0);
    // These keys make Run return, so that the loop below can handle them.
    for (int key : {KEYCODE_SHIFT_ENTER, KEYCODE_ALT_ENTER, KEYCODE_F1, KEYCODE_CTRL_ENTER, KEYCODE_F7,
                    KEYCODE_SHIFT_F7, KEYCODE_ALT_F7, KEYCODE_DELETE})
        dialog.AddExitKey(key);
    auto* list = static_cast<ListBoxBase*>(dialog.Element(listIndex));

    for (;;) {
        const int code = dialog.Run();
        // Checked anew after every run of the dialog, because deleting shortens the list while the
        // selection may still be at its old end.
        const bool valid = selection >= 0 && selection < CommandHistory.Count();
        switch (code) {
            case KEYCODE_ENTER:
            case KEYCODE_SHIFT_ENTER:
            case KEYCODE_ALT_ENTER:
            case KEYCODE_CTRL_ENTER: {
                if (!valid) return 0;
                // Copied, because AddCommandHistory frees an equal entry and the list's own text
                // could vanish while the command is being run.
                const Westring command = *CommandHistory.At(selection);
                // Hidden first so that the list does not cover what the command shows.
                dialog.SetHidden(true);
                if (code == KEYCODE_CTRL_ENTER) {
                    commandLine = command;
                    cursor = commandLine.Length();
                    return 1;
                }
                // Plain Enter passes 0 as the last argument; Shift-Enter and Alt-Enter pass 1.
                RunCommandLine(Panels, activePanel, command.Data(), code == KEYCODE_ENTER ? 0 : 1);
                return 2;
            }
            case KEYCODE_F1:
                ShowHelp(5);
                break;
            case KEYCODE_F7:
                // A new search includes the selected command and goes towards older ones.
                if (valid && AskSearchText()) SearchCommands(*list, selection, -1);
                break;
            case KEYCODE_ALT_F7:
                // Repeats the last search text towards newer commands, starting after the selected
                // one.
                if (valid) SearchCommands(*list, selection + 1, 1);
                break;
            case KEYCODE_SHIFT_F7:
                // The same towards older commands.
                if (valid) SearchCommands(*list, selection - 1, -1);
                break;
            case KEYCODE_DELETE: {
                if (!valid) break;
                const Westring command = *CommandHistory.At(selection);
                if (ShowMessageBox(Westring(L"Remove command from history?"), command.Data(), MB_OK_CANCEL) !=
                    'y')
                    break;
                // The file is tried first, but its outcome is not looked at: if another program
                // holds the lock, the line stays in the file while the entry still leaves the
                // list.
                RemoveCommandFromHistoryFile(command);
                CommandHistory.Go(selection);
                CommandHistory.FreeCurrent();
                // An empty list has nothing to show, so the browser closes as if nothing had been
                // chosen.
                if (CommandHistory.Count() == 0) return 0;
                DialogEvent changed;
                changed.type = DialogEvent::ListCountChanged;
                // The list box is told the new count, since the entry was removed from the store
                // behind its back.
                changed.code = CommandHistory.Count();
                dialog.SendEvent(listIndex, &changed);
                // The rows below the removed command all moved up: draw every row again.
                DialogEvent redraw;
                redraw.type = DialogEvent::ListRedraw;
                dialog.SendEvent(listIndex, &redraw);
                break;
            }
            default:  // Esc, or a click outside
                return 0;
        }
    }
}
