#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include "foundation/entry.h"
#include "foundation/westring.h"

// The end of the matches of a directory search.
constexpr int FIND_NO_MORE_FILES = 0x40000001;

// Bits of a search's attribute mask. Bit 2 is accepted and means nothing (callers pass 11 for all).
enum : int {
    FIND_DIRECTORIES = 1,
    FIND_HIDDEN = 8,          // names beginning with '.', "." and ".." included
    FIND_ALLOCATE = 0x10000,  // every result is a new entry that the caller owns (FreeEntry)
    FIND_DIRECTORIES_ONLY = 0x20000,
};

// One search over one directory: the names that match a pattern ('?' and '*', case-sensitive) and
// the attribute mask, delivered one entry at a time by FindFirst and FindNext.
class CDirSearch {
public:
    explicit CDirSearch(const wchar_t* base = nullptr);
    ~CDirSearch();
    CDirSearch(const CDirSearch&) = delete;
    CDirSearch& operator=(const CDirSearch&) = delete;

    void Close();
    int Error() const { return error_; }
    // The directory being searched (set by FindFirst).
    const Westring& Directory() const { return directory_; }

private:
    friend int FindFirst(CDirSearch&, const wchar_t*, int, entry**);
    friend int FindNext(CDirSearch&, entry**);

    entry* OwnResult(size_t nameLength);

    entry* result_ = nullptr;  // reused for results when they are not allocated singly
    size_t resultRoom_ = 0;    // name characters the result has room for
    Westring base_;
    int mask_ = 0;
    int error_ = 0;
    DIR* dir_ = nullptr;
    Westring pattern_;
    Westring directory_;
    Westring namePattern_;
    bool matchAll_ = false;  // the name pattern is "*"
    bool allocate_ = false;
    Westring name_;      // the decoded name of the record being looked at
    uid_t realUid_ = 0;  // the process's real ids, for the not-writable flag
    gid_t realGid_ = 0;
};

// 0 with *result set (when result is given), FIND_NO_MORE_FILES, or the errno value of opening the
// directory. Without FIND_ALLOCATE *result is the search's own entry, overwritten by the next call.
int FindFirst(CDirSearch& search, const wchar_t* pattern, int mask, entry** result);
// 0, FIND_NO_MORE_FILES, or the errno value of a failed directory read.
int FindNext(CDirSearch& search, entry** result);
// FindFirst without a result, then Close: does anything match, can the directory be read?
int FindFirstClose(CDirSearch& search, const wchar_t* pattern, int mask);
// Case-sensitive match with '?' (one character) and '*' (any run) only.
bool MatchFindPattern(const wchar_t* pattern, const wchar_t* name);

// The entry flags of an examined name: status is its lstat, target its stat when it is a link
// (null when the link's target is missing).
uint16_t EntryFlags(const wchar_t* name, const struct stat& status, const struct stat* target);
// The fields of an entry that an examined name's status gives: flags, size, mode, owner and time
// (see EntryFlags; name is the bare name; the real ids judge the not-writable flag).
void FillEntryStatus(entry& item, const wchar_t* name, const struct stat& status, const struct stat* target,
                     uid_t realUid, gid_t realGid);
// Fills a whole entry from an examined name (FillEntryStatus, the rest cleared, the name copied);
// the entry must have room for the name.
void FillFindEntry(entry& item, const wchar_t* name, int nameLength, const struct stat& status,
                   const struct stat* target, uid_t realUid, gid_t realGid);
