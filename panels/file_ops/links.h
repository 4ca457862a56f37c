#pragma once

#include "foundation/estring.h"
#include "foundation/westring.h"

struct TPanel;

// Ctrl-Shift-F5: symbolic links to the current entry or to each selected entry; destination is the
// directory proposed.
void MakeSymlinksCommand(TPanel& panel, const Westring& destination);
// symlink(target, link): 0 or the errno value.
int MakeSymlink(const Westring& link, const Westring& target);
// MakeSymlink, asking through the file error box on failure: true when the link was made or skipped,
// false when the user cancelled.
bool MakeSymlinkWithRetry(const Westring& link, const Westring& target);

// The "Terminal session" choice of the launcher dialogs, kept for the run.
extern bool LauncherTerminal;
// Alt-F6: desktop launchers for the current entry or each selected entry.
void MakeDesktopObjects(TPanel& panel);
// Writes the launcher of one file into the Desktop directory under HOME; nothing when that fails.
void MakeDesktopLauncher(const wchar_t* name, const wchar_t* title, bool terminal);
// The launcher's whole text; false (text empty) for a title or command that cannot be written.
bool DesktopLauncherText(const Westring& title, const Westring& command, bool terminal, Estring& text);
// One argument of an Exec line, quoted where the desktop entry rules need it.
Westring QuoteExecArgument(const Westring& argument);
// The proposed launcher title: the name before its last '.', lower case, the first letter upper.
void TitleFromFileName(const wchar_t* name, Westring& title);
