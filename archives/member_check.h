#pragma once

// What an archiver run really did: whether the archive file changed at all, and whether a listed
// member holds a file's content (its size, its time, and the checksum where the format keeps one).

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "foundation/westring.h"

struct ArchiveEntry;

// The archive file as the file system shows it: a run that wrote nothing leaves all of it as it was.
struct ArchiveFileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changeSeconds = 0;
    long changeNanoseconds = 0;
    int64_t modifySeconds = 0;
    long modifyNanoseconds = 0;
};
ArchiveFileState ReadArchiveFileState(const Westring& path);
// The file is not the one it was, or not as it was (a new file, another size, a new change time).
bool ArchiveFileChanged(const ArchiveFileState& before, const ArchiveFileState& after);

// The file's checksum of the entry's kind (kMemberChecksumCrc32 or kMemberChecksumCrc16); false
// when it cannot be read.
bool FileChecksum(const Westring& file, uint8_t kind, uint32_t& checksum);

// The regular file holds the member's content: its size (where known) and, where the format keeps
// one, its checksum.
bool EntryContentIs(const ArchiveEntry& e, const struct stat& status, const Westring& file);

// What the archiver wrote at the path holds the member whole: a directory for a directory member, a
// link for a link member, and for the rest a regular file of the member's content (any size for a
// hard-link member, whose content is another's) or, where the archiver made one, a link whose target
// is the member's data. A FIFO or a device has nothing to compare.
bool MemberArrivedWhole(const ArchiveEntry& e, const Westring& path);

// The non-directory member holds the regular file as it is on disk: its size, its modification time
// (to the two seconds of a DOS time) and, where the format keeps one, its checksum.
bool EntryHoldsFile(const ArchiveEntry& e, const struct stat& status, const Westring& file);

// The member's path from the archive root ("./" taken off by the lister), a directory member's
// without its trailing '/'.
std::wstring ArchiveEntryPath(const ArchiveEntry& e);

// The archive file, listed anew, holds the file as it is on disk under the member path (a leading
// "./" ignored).
bool ArchiveHoldsFile(const Westring& archivePath, const Westring& memberPath, const Westring& file);
