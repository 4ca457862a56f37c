#pragma once

#include "foundation/westring.h"

// The question of Shift-F3 and Shift-F4: the prompt ("View the file:", "Edit the file:") over a field
// that starts with name and remembers its texts in the file-name input history. Answers false on Esc
// or an empty answer; else name holds the text typed.
bool AskFileName(const char* prompt, Westring& name);
