#pragma once

// The locale's date order (0 month-day-year, 1 day-month-year, 2 any other) and a printf format of
// three two-digit fields joined by the locale's separator. Start-up fills them from the locale.
extern int DateOrder;
extern char DateFormat[15];

// The separator that joins DateFormat's fields; fallback when DateFormat does not begin with a
// "%02d" field followed by one. Only the separator is taken, so no format text from outside is ever
// interpreted.
wchar_t DateSeparator(wchar_t fallback);
