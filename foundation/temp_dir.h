#pragma once

#include "foundation/estring.h"
#include "foundation/std_file.h"
#include "foundation/westring.h"

// The process's private temporary directory: made on first use as "$TMP/yv-XXXXXX" (TEMP, then
// "/tmp" when TMP is not set) with mode 0700, and removed with everything in it when the process
// that made it exits. List files, extracted members and the vcd answer file live in it, so that no
// other user can guess, replace or read them.

// The directory's path (no trailing '/'). Should it not be possible to make it, the base directory.
Estring GetTempDir();
// The path of a name inside the private directory.
Westring TempFilePath(const wchar_t* name);
// Creates a new file of that name inside the private directory (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600) and opens it in file for writing (extraFlags may add SF_READ or SF_TEXT). 0, or errno:
// 17 (EEXIST) when the name is taken.
int CreateTempFile(const wchar_t* name, StdFile& file, unsigned extraFlags = 0);
// Removes the private directory and everything in it now; the next use makes a new one.
void RemoveTempDir();
// Removes a directory with everything in it; symbolic links inside are removed, never followed.
// 0 when the directory is gone, else an errno value.
int RemoveDirectoryTree(const wchar_t* path);
