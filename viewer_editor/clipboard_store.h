#pragma once

#include <string>

#include "foundation/clipboard_hook.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"

// The program's internal clipboard, shared by the editor, the dialogs' string fields and the command
// line: one item per line, without line ends. With the PMClip setting on it is mirrored to the X
// CLIPBOARD selection.
extern WestringStore ClipboardStore;

// The store holds the text as its only line, which also goes to the selection. Short of memory the
// clipboard keeps what it held.
void CopyTextToClipboard(const wchar_t* text);
// The clipboard (refreshed from the selection first) as one line: leading and trailing empty lines
// skipped, the others joined with one blank. Empty when that would be longer than maxLength (found
// before anything is joined), when a line holds a NUL, when memory is short, when the selection
// holds no text, or when the read was stopped.
Westring JoinClipboardLines(int maxLength = 0x7FFFFFF0);
// The same; tooLong tells an empty answer that was longer than maxLength.
Westring JoinClipboardLines(int maxLength, bool& tooLong);
// Takes someone else's text from the selection into the store (CLIPBOARD_NEW_TEXT), or empties it
// when the selection holds no text (CLIPBOARD_EMPTY); any other answer leaves it as it was:
// CLIPBOARD_OWN_TEXT and CLIPBOARD_NO_TEXT mean that it holds the clipboard's text, the others
// (memory short, a stopped read) that nothing may be taken from it.
ClipboardReadResult RefreshClipboardStore(WestringStore& store);
// The text cut at every LF (a CR right before it dropped); every piece, an empty one too, is a line.
void SplitIntoLines(const Westring& text, WestringStore& lines);

// A copy of many lines is kept as the bytes of its text form (the lines joined with '\n', as the
// selection takes them) instead of a string per line, which costs several times the text: the
// store stays empty while the bytes stand for its lines. They stand for them only while the store
// is empty and the clipboard holds the text they were put with (ClipboardGeneration).
// Empties the store and makes the bytes (taken) its text.
void HoldClipboardBytes(WestringStore& store, std::string& utf8);
// The bytes that stand for the store's lines; null when none do.
const std::string* HeldClipboardBytes(const WestringStore& store);
// The store's lines: the store's own, or as many as its held bytes stand for.
int ClipboardLineCount(const WestringStore& store);
// Cuts the held bytes into the store's lines and lets them go; false (nothing changed) when memory
// is short. For a reader that needs the lines as a store.
bool ExpandHeldClipboardBytes(WestringStore& store);
