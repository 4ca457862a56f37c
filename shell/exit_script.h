#pragma once

#include <string>

// The line that takes a calling shell to the directory: cd -- '<directory>' with each ' written
// as '\'' and a newline, so that no directory name can make the shell run anything else.
std::string ExitScriptText(const std::string& directoryUtf8);

// Writes that line to the file (created with mode 0600, or truncated). Answers 0, or the errno
// value when the file cannot be opened or written; the caller carries on either way.
int WriteExitScript(const std::string& fileUtf8, const std::string& directoryUtf8);
