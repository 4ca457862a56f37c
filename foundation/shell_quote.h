#pragma once

#include "foundation/westring.h"

// Quoting of names put into a shell command line. Every character outside [A-Za-z0-9_./,:@%+=-]
// gets a backslash in front, control characters (newline, tab, CR ...) go in single quotes, and
// characters from 0x80 up (and the bytes of names that are not UTF-8) are kept as they are: the
// shell reads the result as one word holding exactly the name.
Westring ShellQuote(const Westring& text);

// The text as one word of a shell command in single quotes, each ' written as '\''.
Westring SingleQuote(const Westring& text);

// Every backslash dropped and the character after it taken as it is ("\\" gives one backslash); a
// trailing lone backslash disappears. A run of control characters in single quotes, as ShellQuote
// writes them, gives the run: the result of ShellQuote reads back as the text it quoted.
Westring RemoveBackslashEscapes(const Westring& text);

// The index of the first character of the set that no backslash escapes, from index `from`; -1 when
// there is none.
int FindUnescaped(const Westring& text, const wchar_t* characters, int from = 0);

// ASCII white space: what a shell splits words at (with the line ends), unlike iswspace, which also
// answers true for blanks from 0x80 up that a name may hold.
bool IsCommandBlank(wchar_t c);

// The text without the ASCII white space at its start and at its end, but keeping a trailing blank
// that a backslash escapes (an odd run of backslashes before it): the blank that ShellQuote wrote at
// the end of a name stays part of it. White space from 0x80 up is never trimmed: the shell splits
// words only at ASCII blanks, and a name may end in such a character.
Westring TrimCommandText(const Westring& text);

// As TrimCommandText, at the end only.
Westring TrimCommandTextRight(const Westring& text);
