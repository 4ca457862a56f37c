#pragma once

// The pieces of InitLocale that read the locale's texts, kept apart so they can be tested on any
// text.

// The first character of a UTF-8 text, or fallback when the text is empty or null.
int FirstCharacterOf(const char* utf8, int fallback);

// From a C-library date format: the order of its fields (0 month-day-year, 1 day-month-year,
// 2 any other) and a printf format of three two-digit fields joined by its separator (the first
// character that is neither a letter, a digit nor '%'; '/' when it has none).
void ParseDateFormat(const char* format, int* order, char (&dateFormat)[15]);
