#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/string_collections.h"
#include "foundation/westring.h"

// The bridge between the internal clipboard and the X CLIPBOARD selection. The foundation cannot
// reach the console, so the console installs these two hooks when its window exists; until then
// (and in headless runs) the selection has no text and writes to it go nowhere.
//
// The selection carries bytes: the text goes there as UTF-8 with every character kept, a NUL
// (0xFFFFFF00 in a text) as a NUL byte and an invalid byte (0xFFFFFF00 | byte) as that byte, and
// comes back the same way.

enum ClipboardReadResult {
    CLIPBOARD_NO_TEXT,    // the selection is not reached (the setting is off, no window): the store is
                          // the whole clipboard
    CLIPBOARD_OWN_TEXT,   // the selection still holds the text last put: nothing was read
    CLIPBOARD_NEW_TEXT,   // someone else's text, whose lines were appended
    CLIPBOARD_NO_MEMORY,  // someone else's text, too big for the memory left: nothing appended
    CLIPBOARD_TOO_LONG,   // someone else's text, longer than the reader asked for: nothing appended
    CLIPBOARD_EMPTY,      // the selection holds no text: no owner, none in a text form, or an owner
                          // that went quiet; what the store held is no longer the clipboard's
    CLIPBOARD_STOPPED,    // the read was stopped (Esc, Break): nothing is known of the text
};

// Appends the lines of the selection's text (AppendUtf8Lines) when someone else put it there.
using ClipboardReadHook = ClipboardReadResult (*)(WestringStore& lines);
// Gives the selection these bytes, taking them (utf8 may be left empty); false when memory is too
// short for the toolkit to take them: the selection then keeps what it had.
using ClipboardWriteHook = bool (*)(std::string& utf8);
// Null hooks take the bridge down again.
void InstallClipboardHooks(ClipboardReadHook read, ClipboardWriteHook write);
// The read for a reader that takes at most maxBytes of UTF-8: a longer text is CLIPBOARD_TOO_LONG,
// found without receiving the rest of it. Without it, such reads take the whole text.
using ClipboardLimitedReadHook = ClipboardReadResult (*)(WestringStore& lines, size_t maxBytes);
void InstallClipboardLimitedReadHook(ClipboardLimitedReadHook read);

// With the PMClip setting on: appends the selection's text, split at each '\n' (a '\r' directly
// before it dropped), to the store (CLIPBOARD_NEW_TEXT). Otherwise the store is unchanged:
// CLIPBOARD_OWN_TEXT when the store last put still holds the clipboard's text, CLIPBOARD_NO_TEXT
// when the setting is off or no selection is reached, CLIPBOARD_EMPTY when the selection holds no
// text, CLIPBOARD_STOPPED when the read was stopped, CLIPBOARD_NO_MEMORY when memory ran out.
ClipboardReadResult GetClipboardLines(WestringStore& lines);
// The same for a reader that takes at most maxBytes of UTF-8: CLIPBOARD_TOO_LONG (the store
// unchanged) for a longer text of someone else.
ClipboardReadResult GetClipboardLines(WestringStore& lines, size_t maxBytes);
// With the PMClip setting on: gives the lines, joined with '\n' (none after the last), to the
// selection; a line that ends with '\r' and is followed by another ends with "\r\n", so that the
// reader, dropping one '\r' before each '\n', gets it back whole. False when memory ran out (the selection
// keeps its text); true otherwise, also when the setting is off. Every call that answers true counts as a new
// clipboard text (see ClipboardGeneration).
bool PutClipboardLines(const WestringStore& lines);

// Whether what is put goes to the selection (the setting on, the write hook installed).
bool ClipboardMirrored();
// Gives the selection these bytes of the text form (taking them), as PutClipboardLines does.
bool PutClipboardBytes(std::string& utf8);
// The text form's bytes of n characters, and their writing (the end of what was written answered).
size_t Utf8BytesOf(const wchar_t* text, int n);
// Whether the n characters come back as they are from their text form, each one decoded alone:
// Unicode characters (no surrogate, no zero) and NUL characters; an invalid byte's character, or
// a code beyond Unicode, may not.
bool Utf8KeepsEachCharacter(const wchar_t* text, int n);
char* WriteUtf8(const wchar_t* text, int n, char* out);

// The UTF-8 bytes of the lines joined with '\n' (as PutClipboardLines gives them), made at once in a buffer
// of their exact size; false (utf8 empty) when memory is short or the text is too long for one string.
bool ClipboardBytesOfLines(const WestringStore& lines, std::string& utf8);
// Whether a line of length characters, followed by another when followed, ends with "\r\n" in
// the text form: its own last character is a CR, which the reader would take for a line end's.
bool NeedsCrBeforeLineFeed(const wchar_t* text, int length, bool followed);
// Appends the lines of length bytes of UTF-8 (NUL bytes kept) to the store, in one pass; false
// when memory is short (what was appended stays, for the caller to drop).
bool AppendUtf8Lines(const char* bytes, size_t length, WestringStore& lines);

// The selection's text as one block of bytes, for a reader that takes a large text without a
// copy of it per line.
class ClipboardBytes {
public:
    ClipboardBytes() = default;
    ~ClipboardBytes();
    ClipboardBytes(const ClipboardBytes&) = delete;
    ClipboardBytes& operator=(const ClipboardBytes&) = delete;
    const char* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Takes a block from malloc (the old one given back).
    void Adopt(char* data, size_t size);
    // A copy of the bytes; false (empty) when memory is short.
    bool Assign(const char* bytes, size_t size);
    void Clear();

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};
// Gives the bytes of someone else's text (CLIPBOARD_NEW_TEXT); the other answers as
// GetClipboardLines gives them, the bytes empty.
using ClipboardBytesReadHook = ClipboardReadResult (*)(ClipboardBytes& bytes);
void InstallClipboardBytesReadHook(ClipboardBytesReadHook read);
// Whether GetClipboardBytes reaches the selection (the setting on, the hooks installed).
bool ClipboardBytesReadable();
// As GetClipboardLines, the text of someone else handed over as its bytes.
ClipboardReadResult GetClipboardBytes(ClipboardBytes& bytes);

// The lines of a text's bytes, found in one pass and decoded one at a time on demand, as
// AppendUtf8Lines cuts them: the text costs one offset a line beside its bytes, which the caller
// keeps alive.
class Utf8Lines {
public:
    // False when memory is short or stopped() answered true (asked every 65,536 lines).
    bool Index(const char* bytes, size_t length, bool (*stopped)() = nullptr);
    bool WasStopped() const { return stopped_; }
    int Count() const { return static_cast<int>(starts_.size()); }
    // The bytes of the line (its line end not counted): its characters are at least a quarter of
    // them and at most all of them.
    size_t LineBytes(int i) const;
    // Takes the room of the longest line, so that no decode needs memory; false when memory is short.
    bool Prepare();
    // The line's characters, valid until the next call (after Prepare).
    const Westring& Line(int i) const;
    // The line's bytes when they are all ASCII (each its own character, as Line would decode it);
    // false otherwise, or for a line of 0x7FFFFFF0 bytes or more.
    bool AsciiLine(int i, const char*& bytes, int& length) const;

private:
    const char* bytes_ = nullptr;
    size_t length_ = 0;
    std::vector<size_t> starts_;
    bool stopped_ = false;
    size_t longest_ = 0;
    mutable Westring scratch_;
    mutable int decoded_ = -1;
};

// Whether an allocation of this many bytes can be had now (tried and given back). Asked before
// handing memory to a toolkit whose allocator ends the program when it fails.
bool MemoryCanBeHad(size_t bytes);

// A number that changes whenever the clipboard gets a text of someone else: each PutClipboardLines,
// and each GetClipboardLines that reads a text other than the one last put. Whoever put a text can
// tell from it whether the clipboard still holds that text, without keeping a copy.
uint64_t ClipboardGeneration();
