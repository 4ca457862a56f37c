#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "foundation/time_stamp.h"

struct TREENODE;

// Bits of entry::flags.
enum : uint16_t {
    ENTRY_DIRECTORY = 1,     // after following a symbolic link
    ENTRY_NOT_WRITABLE = 2,  // for the process's real user and group
    ENTRY_HIDDEN = 8,        // the name begins with '.' (".." excepted)
    ENTRY_LINK = 0x20,
    ENTRY_BROKEN_LINK = 0x40,  // a symbolic link whose target is missing
};

// One panel line. The name lives in the same allocation, behind the header: an entry is made by
// NewEntry (or in storage of EntrySize bytes) and released by FreeEntry.
struct entry {
    int64_t size;  // bytes; 0 for directories unless known; the tree lines' bit mask in tree mode
    uint16_t flags;
    uint16_t mode;  // the low 16 bits of the file mode (type and permission bits)
    uid_t uid;
    gid_t gid;
    TimeStamp time;  // modification time
    uint8_t selected;
    uint8_t savedSelection;  // kept for the restore-selection command
    uint8_t sizeSource;      // list modes: 1 when a directory's size came from the tree; tree mode: depth
    int64_t matchCount;      // file find: matches in the file, -1 none counted, -3 the file did not open
    TREENODE* treeNode;      // tree mode only
    char sortGroup;          // '1' "..", 'A' directory, 'B' hidden, 'C' other; set by the panel reader
    wchar_t name[1];         // terminated; the allocation holds the whole name
};

// Bytes of an entry whose name has nameLength characters.
inline size_t EntrySize(size_t nameLength) {
    return offsetof(entry, name) + sizeof(wchar_t) * (nameLength + 1);
}

// A zeroed entry with room for a name of nameLength characters (the name itself is left empty).
entry* NewEntry(size_t nameLength);
// A zeroed entry holding a copy of the name.
entry* NewEntry(const wchar_t* name);
void FreeEntry(entry* item);
