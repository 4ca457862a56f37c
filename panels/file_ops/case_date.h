#pragma once

#include "foundation/time_stamp.h"
#include "foundation/westring.h"

struct TPanel;
struct entry;

// 'l' lower, 'u' upper, 'm' mixed (each word's first letter upper), anything else leaves the text.
void ConvertCase(Westring& text, char mode);
bool IsNameLetter(wchar_t c);
// Renames one entry of directory to its new case, recursing into directories when asked; answers
// 0, a skipped error code, or a negative value when the user stopped.
int ChangeEntryCase(const Westring& directory, entry* item, char nameMode, char extensionMode);
void ChangeCaseCommand(TPanel* panel);

// The 12-hour form of an hour: pm becomes 1 for hours above 11; 13-23 lose 12 and 0 becomes 12. In
// 24-hour TimeMode nothing changes.
void To12Hour(int& hour, int& pm);
// The hour of the day from a 12-hour hour (1-12) and the PM flag.
int From12Hour(int hour, int pm);
// Whether the fields name a date and time the command accepts (years 1980 to 2099).
bool ValidDateTime(const TDateTime& time);
// Sets the modification time of the entry at path (links followed); true when the user cancelled.
bool SetEntryTime(const Westring& path, const TimeStamp& time);
void ChangeDateCommand(TPanel* panel);
