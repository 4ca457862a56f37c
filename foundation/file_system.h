#pragma once

#include <sys/types.h>

#include <cstdint>

#include "foundation/entry.h"
#include "foundation/estring.h"
#include "foundation/time_stamp.h"
#include "foundation/westring.h"

// The file-system services every subsystem calls: wide paths, converted to UTF-8 only at the system
// call. Each answers 0 or the errno value of the failing call unless said otherwise.

int CreateDir(const wchar_t* path);  // mode 0777 before the umask
int RemoveDir(const wchar_t* path);
// Refuses (with the access error) an entry the user may not write; a symbolic link is judged by
// itself, never by its target.
int RemoveFile(const wchar_t* path);
// Never replaces an existing name, a dangling symbolic link included (17, EEXIST); a rename that only
// changes the case of a name is allowed when both names are the same file.
int RenamePath(const wchar_t* from, const wchar_t* to);
int SetCurrentDir(const wchar_t* path);
// The current directory of any length; empty when it cannot be read.
Westring GetCurrentDir();
int GetPathTime(const wchar_t* path, TimeStamp& time);
// Sets the modification time and leaves the access time; links are followed.
int SetPathTime(const wchar_t* path, const TimeStamp& time);
// A character or block device, FIFO or socket (links followed); false when stat fails.
bool IsSpecialFile(const wchar_t* path);
// The target of a symbolic link, of any length; empty on failure.
Westring ReadLinkTarget(const wchar_t* path);
// The path with every link, "." and ".." resolved (as bytes); empty when it cannot be resolved.
Estring RealPath(const Estring& path);
int GetDiskSpace(const wchar_t* path, int64_t& total, int64_t& free, unsigned& unit);

// What MakeWritable changed, for RestoreWriteMode to put back.
struct TModeBackup {
    Westring path;
    bool changed = false;
    int savedMode = 0;
};
// Adds the owner-write bit; 13 (EACCES) when it is already set (the mode is not what prevents writing).
int MakeWritable(TModeBackup& backup, const wchar_t* path);
void RestoreWriteMode(TModeBackup& backup);

// The entry flags (ENTRY_*) of one path, looked up by its exact name; 0, FIND_NO_MORE_FILES when the
// name does not exist in an existing directory, else the errno value.
int GetPathFlags(const wchar_t* path, int& flags);
// Where other systems keep attribute bits; does nothing.
int SetFileAttribs(const wchar_t* path, int attributes);

// -1 when the name does not exist.
long UserNameToId(const Estring& name);
long GroupNameToId(const Estring& name);
// The name, else the id in decimal.
Estring UserIdToName(long id);
Estring GroupIdToName(long id);
// The account's name (and the user's comment field) as the databases hold them; false when the id
// has no account.
bool FindUserAccount(long id, Estring& name, Estring* comment);
bool FindGroupAccount(long id, Estring& name);
// The process's effective group or one of its supplementary groups (read once per run).
bool IsInGroup(gid_t gid);
// The permission bits (r 4, w 2, x 1) that apply to the current user for an entry.
int GetAccessBits(const entry& item);
// "rwxrwxrwx" with set-id and sticky bits as s/S and t/T.
Estring ModeToText(int mode);

// The system's text for an errno value followed by " (%d)".
Westring ErrorText(int error);

// Start-up calls it once; there is nothing to prepare.
void StartupStub();
