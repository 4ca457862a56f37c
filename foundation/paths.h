#pragma once

#include "foundation/estring.h"
#include "foundation/westring.h"

// Path algebra. Only '/' separates parts and only "." and ".." are special: "..." and names holding
// a backslash are ordinary names, as they are to the system.

// Makes the path absolute (against base, or the current directory when base is null or empty) and
// removes empty, "." and ".." parts. Names are not looked up. 0, or -1 with the path unchanged when
// a ".." would climb above "/" or there is no current directory.
int CanonicalisePath(Westring& path, const wchar_t* base);
// The same on a buffer of bufferSize characters; -1 (buffer unchanged) also when the result does
// not fit.
int CanonicalisePathBuf(wchar_t* buffer, int bufferSize, const wchar_t* base);

bool IsRootPath(const wchar_t* path);
bool IsUncPath(const wchar_t* path);
// An empty prefix is a prefix of everything; otherwise the path starts with the prefix (case
// ignored) and continues with '/' or ends there.
bool IsPathPrefix(const wchar_t* prefix, const wchar_t* path);
// Canonicalises the path in place and answers its volume part, which is empty for every path that
// canonicalised.
Westring GetVolumePrefix(Westring& path);
// Removes one trailing '/'; true when one was removed.
bool StripTrailingSlash(wchar_t* path);
// Appends '/' unless the text ends with one (an empty text becomes "/"); false, text unchanged, when
// the buffer of bufferSize characters has no room.
bool AppendSlash(wchar_t* path, int bufferSize);
bool AppendSlash(char* path, int bufferSize);
// True when the path is a readable directory or does not exist at all; false for a file or a
// directory that cannot be read.
bool IsDirectoryPath(const wchar_t* path);
// TMP, else TEMP, else "/tmp": where the private temporary directory is made (see temp_dir.h).
Estring GetTempBaseDir();
// The canonical path names something stat can reach.
bool PathExists(const wchar_t* path);
