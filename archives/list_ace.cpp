/*
 * Lists the members of an ACE archive, plain or behind an "MZ" program. ReadAceBlock leaves one
 * block's header in the shared header buffer and moves past a member's packed data; ListAce first
 * finds the block marked "**ACE**", then turns type 1 blocks into entries. Fields must be taken
 * from header before the next read overwrites it.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "archives/archive.h"
#include "foundation/break_flag.h"

int Archive::ReadAceBlock() {
    if (!ReadNext(header, 4)) return -1;
    const unsigned headSize = Le16(header + 2);
    if (headSize >= 8189 || !ReadNext(header + 4, headSize)) return -1;
    if (headSize == 0) header[4] = 0xFF;  // no type byte: no block the lister knows
    // The packed size fills bytes 7 to 10, so at least 7 bytes must follow the first 4.
    if (header[4] == 1 && headSize >= 7) Seek(Position() + Le32(header + 7));
    return 0;
}

int Archive::ListAce() {
    Seek(0);
    if (ReadAceBlock() != 0) return -1;
    if (Le16(header + 2) < 10 || std::memcmp(header + 7, "**ACE**", 7) != 0) {
        if (header[0] != 'M' || header[1] != 'Z') return -1;
        int64_t found = -1;
        for (int64_t at = Position(); at < 65536 && found < 0; ++at) {
            int c = GetByte(at);
            if (c < 0) return -1;
            if (c != '*') continue;
            int i = 1;
            while (i < 7 && GetByte(at + i) == "**ACE**"[i]) ++i;
            // The marker sits 7 bytes into its block: found at 519, the block starts at 512.
            if (i == 7 && at >= 7) found = at - 7;
        }
        if (found < 0) return -1;
        Seek(found);
        if (ReadAceBlock() != 0 || Le16(header + 2) < 10 || std::memcmp(header + 7, "**ACE**", 7) != 0)
            return -1;
    }
    if (header[4] != 0) return -1;
    // The creating host (0 MS-DOS, 1 OS/2, 2 Windows) says whether '\' separates path parts.
    const bool madeOnDos = Le16(header + 2) < 13 || header[16] <= 2;

    for (;;) {
        if (BreakRequested()) return -1;
        // A failed read here counts as the end of the list, not as an error.
        if (ReadAceBlock() != 0) return 0;
        const unsigned headSize = Le16(header + 2);
        if (header[4] != 1 || headSize + 4 < 35) continue;
        // A stored length of 200 with headSize 40 is cut to the 9 bytes left in the block.
        const unsigned nameLength = std::min<unsigned>(Le16(header + 33), headSize + 4 - 35);
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->packed = Le32(header + 7);
        e->size = Le32(header + 11);
        e->mtime = TimeStamp(Le16(header + 17), Le16(header + 15));
        const bool directory = (Le32(header + 19) & 0x10) != 0;
        e->flags = directory ? 1 : 0;
        char* nameBytes = reinterpret_cast<char*>(header + 35);
        if (madeOnDos) DosBackslashesToSlashes(nameBytes, nameLength);
        Westring name = DecodeMemberName(nameBytes, nameLength);
        if (!AddMember(e, std::move(name), directory)) return -1;
    }
}
