#pragma once

#include <string>

class ConsoleCore;

// The screen as end-to-end tests read it (YV_SCREEN_DUMP): the text of each row as UTF-8, one line per
// row with every column written (trailing blanks kept), an empty line, then each row's colour bytes as
// two upper-case hex digits per cell.
std::string FormatScreenDump(const ConsoleCore& console);

// Replaces the file atomically (a temporary file beside it, then rename); false on any failure.
bool WriteScreenDump(const ConsoleCore& console, const std::string& path);
