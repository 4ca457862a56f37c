#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

// The extension headers of levels 1 to 3: each is a type byte, its data, and the size of the next
// one (two bytes, four at level 3). Type 1 holds the file name, type 2 the directory with 0xFF
// between its parts. Only those two are read whole, and only up to a sane length.
bool WalkLhaExtensions(Archive& archive, int64_t position, uint32_t nextSize, int64_t limit,
                       unsigned sizeWidth, std::vector<uint8_t>& name, std::vector<uint8_t>& directory) {
    constexpr uint32_t kLongestPath = 65536;
    for (int guard = 0; nextSize != 0 && guard < 4096; ++guard) {
        if (nextSize < 1 + sizeWidth || position + static_cast<int64_t>(nextSize) > limit) return false;
        uint8_t type;
        uint8_t sizeBytes[4];
        if (!archive.ReadAt(position, &type, 1) ||
            !archive.ReadAt(position + nextSize - sizeWidth, sizeBytes, sizeWidth))
            return false;
        const uint32_t dataLength = nextSize - 1 - sizeWidth;
        if ((type == 1 || type == 2) && dataLength <= kLongestPath) {
            std::vector<uint8_t>& target = type == 1 ? name : directory;
            target.assign(dataLength, 0);
            if (dataLength > 0 && !archive.ReadAt(position + 1, target.data(), dataLength)) return false;
        }
        position += nextSize;
        nextSize = sizeWidth == 4 ? Le32(sizeBytes) : Le16(sizeBytes);
    }
    return true;
}

// The system ids of MS-DOS, OS/2 and Windows (and none given), where '\' separates path parts.
bool IsDosSystemId(uint8_t id) {
    return id == 'M' || id == '2' || id == 'w' || id == 'W' || id == 0;
}

}  // namespace

int Archive::ListLha() {
    if (!ReadAt(0, header, 7)) return -1;
    int64_t start = -1;
    if (header[2] == '-' && header[3] == 'l' && header[4] == 'h' && header[6] == '-') {
        start = 0;
    } else {
        if (header[0] != 'M' || header[1] != 'Z') return -1;
        for (int64_t at = 7; at < 65536 && start < 0; ++at) {
            int c = GetByte(at);
            if (c < 0) return -1;
            if (c == '-' && GetByte(at + 1) == 'l' && GetByte(at + 2) == 'h' && GetByte(at + 4) == '-' &&
                at >= 2)
                start = at - 2;
        }
        if (start < 0) return -1;
    }

    std::vector<uint8_t> name, directory;
    const int64_t fileSize = FileSize();
    for (;;) {
        if (BreakRequested()) return -1;
        if (!ReadAt(start, header, 22)) return 0;
        const unsigned level = header[20];
        const bool isDirectoryMethod = std::memcmp(header + 2, "-lhd-", 5) == 0;
        uint64_t packed = Le32(header + 7);
        uint64_t size = Le32(header + 11);
        TimeStamp time;
        int64_t next;
        bool slashAtEnd = false;
        // Levels 0 and 1 keep the path in the name, '\' separating on DOS (level 0 has no system id:
        // a DOS header); levels 2 and 3 keep the directory in a header of its own.
        bool madeOnDos = true;
        // The data's CRC-16: behind the name at levels 0 and 1, at 21 at levels 2 and 3.
        uint32_t checksum = 0;
        bool hasChecksum = false;
        name.clear();
        directory.clear();
        if (level == 0 || level == 1) {
            const unsigned s = header[0];
            if (s == 0 || s < 22) return 0;
            if (!ReadAt(start, header, s)) return 0;
            time = TimeStamp(Le16(header + 17), Le16(header + 15));
            const unsigned nameLength = std::min<unsigned>(header[21], s - 22);
            name.assign(header + 22, header + 22 + nameLength);
            uint8_t checksumBytes[2];
            hasChecksum = nameLength == header[21] && ReadAt(start + 22 + nameLength, checksumBytes, 2);
            if (hasChecksum) checksum = Le16(checksumBytes);
            slashAtEnd = header[s - 1] == '/';
            next = start + s + 2 + static_cast<int64_t>(packed);
            if (level == 1) {
                madeOnDos = IsDosSystemId(header[s - 1]);
                uint8_t sizeBytes[2];
                if (ReadAt(start + s, sizeBytes, 2)) {
                    const int64_t extensions = start + s + 2;
                    std::vector<uint8_t> extName;
                    WalkLhaExtensions(*this, extensions, Le16(sizeBytes), std::min<int64_t>(next, fileSize),
                                      2, extName, directory);
                    if (!extName.empty()) name = extName;
                    // The packed size of level 1 counts the extension headers too.
                }
            }
        } else if (level == 2) {
            const unsigned total = Le16(header);
            if (total < 26) return 0;
            if (!ReadAt(start, header, 26)) return 0;
            madeOnDos = false;
            time = TimeStamp(static_cast<int64_t>(Le32(header + 15)), 0);
            checksum = Le16(header + 21);
            hasChecksum = true;
            WalkLhaExtensions(*this, start + 26, Le16(header + 24), start + total, 2, name, directory);
            next = start + total + static_cast<int64_t>(packed);
        } else if (level == 3 && Le16(header) == 4) {
            // Level 3: the word at 0 is the size of the size fields (4); the whole header's size at
            // 24, the first extension header's at 28.
            if (!ReadAt(start, header, 32)) return 0;
            const uint32_t total = Le32(header + 24);
            if (total < 32) return 0;
            madeOnDos = false;
            time = TimeStamp(static_cast<int64_t>(Le32(header + 15)), 0);
            checksum = Le16(header + 21);
            hasChecksum = true;
            WalkLhaExtensions(*this, start + 32, Le32(header + 28),
                              std::min<int64_t>(start + total, fileSize), 4, name, directory);
            next = start + static_cast<int64_t>(total) + static_cast<int64_t>(packed);
        } else {
            ShowError("LHA header of an unknown level in", path, 0);
            return entries.Count() > 0 ? 0 : -1;
        }
        for (uint8_t& c : directory)
            if (c == 0xFF) c = '/';
        std::vector<uint8_t> full = directory;
        if (!full.empty() && full.back() != '/' && !name.empty()) full.push_back('/');
        full.insert(full.end(), name.begin(), name.end());
        if (madeOnDos && !full.empty())
            DosBackslashesToSlashes(reinterpret_cast<char*>(full.data()), full.size());
        Westring memberPath = DecodeMemberName(reinterpret_cast<const char*>(full.data()), full.size());
        const bool isDirectory = slashAtEnd || isDirectoryMethod ||
                                 (memberPath.Length() > 0 && memberPath[memberPath.Length() - 1] == L'/');
        while (isDirectory && memberPath.Length() > 0 && memberPath[memberPath.Length() - 1] == L'/')
            memberPath = memberPath.Left(memberPath.Length() - 1);
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->packed = packed;
        e->size = size;
        e->mtime = time;
        e->flags = isDirectory ? 1 : 0;
        e->checksum = checksum;
        e->checksumKind = hasChecksum ? kMemberChecksumCrc16 : kMemberChecksumNone;
        if (!AddMember(e, memberPath, isDirectory)) return -1;
        // OS/2 extended attributes are not members of their own.
        if (wcscmp(e->dir, L"EAS") == 0 || wcscmp(e->name, L"Apply-Ea.Cmd") == 0) {
            entries.Go(entries.Count() - 1);
            entries.DetachCurrent();
            progressCount = entries.Count();
        }
        if (next <= start) return 0;
        start = next;
    }
}
