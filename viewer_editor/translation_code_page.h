#pragma once

// The code page in which 8-bit text is shown, chosen with Alt-T from the TranslateCP list and kept
// for the whole run (0: the text code page).
extern int TranslationCodePage;
// Where the next number of TranslateCP begins.
extern int TranslateCPIndex;

// Stores the next code page of the list, or 0 (the text code page) after its last one, and answers
// 0. A number that the character-set conversion does not know shows "Invalid code page" and gives 0,
// and so does the text code page itself.
int NextTranslationCodePage(int* codePage);

// The " Code Page Translation " dialog over TranslateCP: 0 after OK, -1 after Esc.
int EditTranslationCodePages();
