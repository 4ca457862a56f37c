/*
 * Gives fixed answers: code page 0, and -1 as after Esc.
 */
#include "viewer_editor/editor_pending.h"

int TranslationCodePage = 0;
int TranslateCPIndex = 0;

int NextTranslationCodePage(int* codePage) {
    *codePage = 0;
    return 0;
}

int EditTranslationCodePages() {
    return -1;
}
