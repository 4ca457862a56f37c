#pragma once

// The frame of the program that every part of the shell reaches: the window title, the screen
// size globals and the locale's values.

// Null: the product title; empty: no title; else "YV/L: " and the text.
void SetWindowTitle(const wchar_t* text);

// The product title shown between commands.
extern const wchar_t ProductTitle[];

// ScreenColumns and ScreenRows from the console, PanelHeight from them and FullScreen.
void UpdateScreenGeometry();

// The locale's thousands separator and date format, and the code page of 8-bit text from the
// CodePage setting (850 while that is 0), handed to the console and the case tables.
void InitLocale();

// Set by InitLocale; the foundation reads them through its settings provider.
extern int ThousandsSeparator;
extern unsigned short SystemCodePage;
