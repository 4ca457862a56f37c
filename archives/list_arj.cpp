#include <cstring>
#include <utility>

#include "archives/archive.h"
#include "foundation/break_flag.h"

int Archive::ListArj() {
    if (!ReadAt(0, header, 4)) return -1;
    int64_t main = -1;
    if (header[0] == 0x60 && header[1] == 0xEA) {
        main = 0;
    } else {
        if (header[0] != 'M' || header[1] != 'Z') return -1;
        for (int64_t at = 4; at < 131072 && main < 0; ++at) {
            int c = GetByte(at);
            if (c < 0) return -1;
            if (c != 0x60 || GetByte(at + 1) != 0xEA) continue;
            uint8_t probe[35];
            if (!ReadAt(at + 2, probe + 2, 33)) continue;
            if (Le16(probe + 2) <= 2600 && probe[4] <= 40 && probe[10] == 2) main = at;
        }
        if (main < 0) return -1;
    }
    if (!ReadAt(main, header, 4)) return -1;
    int64_t position = main + 10 + Le16(header + 2);

    for (;;) {
        if (BreakRequested()) return -1;
        if (!ReadAt(position, header, 4)) break;
        const unsigned basicSize = Le16(header + 2);
        if (basicSize == 0 || basicSize > 8187) break;
        if (!ReadNext(header + 4, basicSize)) break;
        if (header[0] != 0x60 || header[1] != 0xEA) break;
        const unsigned end = 4 + basicSize;  // the basic header's bytes in header
        const unsigned firstSize = header[4];
        const unsigned nameAt = 4 + firstSize;
        if (basicSize < 24 || nameAt >= end) break;
        const size_t nameLength = strnlen(reinterpret_cast<const char*>(header + nameAt), end - nameAt);
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        const bool directory = header[10] == 3;
        e->flags = directory ? 1 : 0;
        // arj on Unix (host 2) and NeXT (8) stores the time as Unix seconds, elsewhere as a DOS time.
        const uint8_t host = header[7];
        if (host == 2 || host == 8)
            e->mtime = TimeStamp(static_cast<int64_t>(Le32(header + 12)), 0);
        else
            e->mtime = TimeStamp(Le16(header + 14), Le16(header + 12));
        e->packed = Le32(header + 16);
        e->size = Le32(header + 20);
        e->checksum = Le32(header + 24);
        e->checksumKind = kMemberChecksumCrc32;
        // '\' separates only in archives made on MS-DOS, OS/2 or Windows.
        char* nameBytes = reinterpret_cast<char*>(header + nameAt);
        if (host == 0 || host == 5 || host == 10 || host == 11)
            DosBackslashesToSlashes(nameBytes, nameLength);
        Westring name = DecodeMemberName(nameBytes, nameLength);
        if (directory) DropTrailingSlashes(name);
        // Volume (4) and chapter (5) labels describe the archive; they are no members.
        const bool label = header[10] == 4 || header[10] == 5;
        if (!label && !AddMember(e, std::move(name), directory)) return -1;

        // The header CRC, the extended headers up to a size of 0, then the packed data.
        int64_t at = Position() + 4;
        uint8_t sizeBytes[2];
        for (int guard = 0; guard < 1024; ++guard) {
            if (!ReadAt(at, sizeBytes, 2)) break;
            at += 2;
            const unsigned extendedSize = Le16(sizeBytes);
            if (extendedSize == 0) break;
            at += extendedSize + 4;
        }
        position = at + static_cast<int64_t>(e->packed);
    }
    return entries.Count() > 0 ? 0 : -1;
}
