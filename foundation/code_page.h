#pragma once

#include "foundation/estring.h"
#include "foundation/westring.h"

// Room for every name CodePageToIconvName writes ("CP" and any int, with the NUL).
constexpr int kIconvNameSize = 16;

// 819 gives "ISO-8859-1", 878 and 20866 give "KOI8-R", every other number "CP" and the number in
// at least three digits (37 gives "CP037", as iconv spells it), or "IBM" and the number where iconv
// knows the page only by that name (277 gives "IBM277").
void CodePageToIconvName(int codePage, char* buffer);

// The TextCodePage setting, or 819 when that is 0.
int GetTextCodePage();

// Conversions through the system code page.
Westring CodePageToWestring(const Estring& text);
Estring WestringToCodePage(const Westring& text);

// Plain copies for names that need no conversion.
Westring CopyWestring(const Westring& text);
Estring CopyEstring(const Estring& text);
