#pragma once

// The help file and the help viewer. The file is read whole at start-up; a topic is shown in a
// scrolling window until Esc.

#include <vector>

#include "foundation/string_collections.h"

// The help file's bytes as read, or null when no help file could be read; its length in bytes.
extern const unsigned char* HelpText;
extern int HelpTextLength;

// The topic that ends the file and stands in for any topic the file does not hold.
constexpr int kHelpEndTopic = 30000;

void LoadHelpFile();
// Reads the named file as the help text (replacing any read before); answers 0 or the errno value.
int LoadHelpFileFrom(const wchar_t* path);
void ShowHelp(int topic);

// The offset of the record of the topic (or of the 30000 record met before it), -1 when neither is
// found within the bytes or a record's length cannot be stepped over.
int FindHelpRecord(const unsigned char* text, int length, int topic);
// The lines of the record at the offset, decoded from code page 850; nothing for a record whose
// length is below 5, above 32767 or past the end of the bytes. A line that leads to another topic
// (0x01, the topic in decimal, 0x01, then its text) gives its text, and, when links is given, that
// topic at its index there (-1 for the other lines).
void SplitHelpRecord(const unsigned char* text, int length, int offset, WestringStore& lines,
                     std::vector<int>* links = nullptr);
