#pragma once

// The code-page translation state that the viewer shares with the editor, with the least bodies that
// keep the editor sound until the viewer's own code arrives.

extern int TranslationCodePage;
extern int TranslateCPIndex;
// Stores the next code page of the TranslateCP list (0: the text code page); answers 0.
int NextTranslationCodePage(int* codePage);
// The dialog that edits the list: 0 after OK, -1 after Esc.
int EditTranslationCodePages();
