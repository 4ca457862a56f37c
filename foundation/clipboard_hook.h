#pragma once

#include <cstdint>

#include "foundation/string_collections.h"
#include "foundation/westring.h"

// The bridge between the internal clipboard and the X CLIPBOARD selection. The foundation cannot
// reach the console, so the console installs these two hooks when its window exists; until then
// (and in headless runs) the selection has no text and writes to it go nowhere.

// Answers true and sets the text when the selection holds text.
using ClipboardReadHook = bool (*)(Westring& text);
using ClipboardWriteHook = void (*)(const wchar_t* text);
// Null hooks take the bridge down again.
void InstallClipboardHooks(ClipboardReadHook read, ClipboardWriteHook write);

// With the PMClip setting on: appends the selection's text split at each '\n' (a '\r' directly
// before it dropped) to the store and answers true; false (store unchanged) when the setting is off
// or there is no text.
bool GetClipboardLines(WestringStore& lines);
// With the PMClip setting on: gives the lines, joined with '\n' (none after the last), to the selection.
// Every call counts as a new clipboard text (see ClipboardGeneration).
void PutClipboardLines(WestringStore& lines);

// A number that changes whenever the clipboard gets a text of someone else: each PutClipboardLines,
// and each GetClipboardLines that reads a text other than the one last put. Whoever put a text can
// tell from it whether the clipboard still holds that text, without keeping a copy.
uint64_t ClipboardGeneration();
