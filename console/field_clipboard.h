#pragma once

// The clipboard as the dialogs' string fields see it. The program's internal clipboard is installed
// over it at start-up; until then copying and pasting go straight to the X CLIPBOARD selection
// through the console.

#include "foundation/westring.h"

typedef void (*ClipboardTextCopier)(const wchar_t* text);
typedef Westring (*ClipboardLineJoiner)(int maxLength);

// Null restores the console-based default of that half.
void SetFieldClipboard(ClipboardTextCopier copier, ClipboardLineJoiner joiner);

// Replaces the clipboard's contents by the text.
void FieldCopyTextToClipboard(const wchar_t* text);
// The clipboard as one line: leading and trailing empty lines skipped, the others joined with one
// blank; empty when it would be longer than maxLength (checked before anything is joined).
Westring FieldJoinClipboardLines(int maxLength);

// The joining rule on its own, for text that holds line ends ("\n", "\r\n" or "\r").
Westring JoinTextLines(const Westring& text, int maxLength = 0x7FFFFFF0);
