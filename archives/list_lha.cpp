#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

// What the extended headers of levels 1 to 3 say about a member.
struct LhaExtensions {
    std::vector<uint8_t> name, directory;
    bool haveName = false;
    bool haveSizes = false;  // 64-bit sizes, for members of 4 GiB and more
    uint64_t packed = 0, size = 0;
    int unixMode = -1;
    // Where the chain of headers ends (behind its last size field), -1 when it broke off.
    int64_t end = -1;
};

// The extended headers: each is a type byte, its data, and the size of the next one (two bytes, four
// at level 3). They come in any order and are all read: 0x01 the file name, 0x02 the directory with
// 0xFF between its parts, 0x42 the sizes in 64 bits, 0x50 the Unix mode. The chain may go on up to
// limit; paths are taken only up to a sane length.
void WalkLhaExtensions(Archive& archive, int64_t position, uint32_t nextSize, int64_t limit,
                       unsigned sizeWidth, LhaExtensions& out) {
    constexpr uint32_t kLongestPath = 65536;
    for (int guard = 0; guard < 4096; ++guard) {
        if (nextSize == 0) {
            out.end = position;
            return;
        }
        if (nextSize < 1 + sizeWidth || position + static_cast<int64_t>(nextSize) > limit) return;
        uint8_t type;
        uint8_t sizeBytes[4];
        if (!archive.ReadAt(position, &type, 1) ||
            !archive.ReadAt(position + nextSize - sizeWidth, sizeBytes, sizeWidth))
            return;
        const uint32_t dataLength = nextSize - 1 - sizeWidth;
        if ((type == 1 || type == 2) && dataLength <= kLongestPath) {
            std::vector<uint8_t>& target = type == 1 ? out.name : out.directory;
            target.assign(dataLength, 0);
            if (dataLength > 0 && !archive.ReadAt(position + 1, target.data(), dataLength)) return;
            if (type == 1) out.haveName = true;
        } else if (type == 0x42 && dataLength >= 16) {
            uint8_t sizes[16];
            if (!archive.ReadAt(position + 1, sizes, 16)) return;
            out.packed = Le64(sizes);
            out.size = Le64(sizes + 8);
            out.haveSizes = true;
        } else if (type == 0x50 && dataLength >= 2) {
            uint8_t mode[2];
            if (!archive.ReadAt(position + 1, mode, 2)) return;
            out.unixMode = Le16(mode);
        }
        position += nextSize;
        nextSize = sizeWidth == 4 ? Le32(sizeBytes) : Le16(sizeBytes);
    }
}

// The systems whose file systems separate path parts with '\' and have no symbolic links: MS-DOS,
// OS/2, Windows 95 and NT, Atari TOS, Human68k, Towns OS, and none given (a DOS-made header).
bool IsDosLikeSystem(uint8_t id) {
    return id == 'M' || id == '2' || id == 'w' || id == 'W' || id == 'a' || id == 'H' || id == 'T' || id == 0;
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

    const int64_t fileSize = FileSize();
    LhaExtensions extensions;
    std::vector<uint8_t> name;
    for (;;) {
        if (BreakRequested()) return -1;
        if (!ReadAt(start, header, 22)) return 0;
        const unsigned level = header[20];
        const bool isDirectoryMethod = std::memcmp(header + 2, "-lhd-", 5) == 0;
        uint64_t packed = Le32(header + 7);
        uint64_t size = Le32(header + 11);
        TimeStamp time;
        int64_t next;
        // Level 0 keeps the path in the name with '\' between its parts, whatever made it; level 1
        // does so on DOS-like systems; levels 2 and 3 keep the directory in a header of its own.
        // A level-0 header has no system id: one that carries the Unix extension is Unix-made.
        uint8_t system = 0;
        bool backslashSeparates = false;
        extensions = LhaExtensions();
        // The data's CRC-16: behind the name at levels 0 and 1, at 21 at levels 2 and 3.
        uint32_t checksum = 0;
        bool hasChecksum = false;
        name.clear();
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
            next = start + s + 2 + static_cast<int64_t>(packed);
            backslashSeparates = level == 0;
            if (level == 0) {
                // Behind the name and its CRC: 'U', a version byte, the time, the mode, the owner.
                const unsigned unixArea = 22 + nameLength + 2;
                if (unixArea < s && header[unixArea] == 'U') {
                    system = 'U';
                    if (unixArea + 8 <= s) extensions.unixMode = Le16(header + unixArea + 6);
                }
            } else {
                system = header[s - 1];
                backslashSeparates = IsDosLikeSystem(system);
                uint8_t sizeBytes[2];
                if (ReadAt(start + s, sizeBytes, 2)) {
                    // The packed size counts the extended headers too. Its low 32 bits may be all
                    // that is left of a 64-bit one, so the chain is not held to them.
                    WalkLhaExtensions(
                        *this, start + s + 2, Le16(sizeBytes),
                        std::min<int64_t>(std::max<int64_t>(next, start + s + 2 + 0x20000), fileSize), 2,
                        extensions);
                    if (extensions.haveName && !extensions.name.empty()) name = extensions.name;
                    if (extensions.haveSizes) {
                        packed = extensions.packed;
                        size = extensions.size;
                        next =
                            start + s + 2 + static_cast<int64_t>(std::min<uint64_t>(packed, INT64_MAX / 2));
                    }
                }
            }
        } else if (level == 2) {
            const unsigned total = Le16(header);
            if (total < 26) return 0;
            if (!ReadAt(start, header, 26)) return 0;
            system = header[23];
            time = TimeStamp(static_cast<int64_t>(Le32(header + 15)), 0);
            checksum = Le16(header + 21);
            hasChecksum = true;
            // The OS-9/68k lha counts its headers two bytes short: the chain of extended headers,
            // not the length, says where the header ends (never before the length says). A 16-bit
            // length cannot describe a much longer chain.
            WalkLhaExtensions(*this, start + 26, Le16(header + 24),
                              std::min<int64_t>(start + 2 * 0x10000, fileSize), 2, extensions);
            name = extensions.name;
            const int64_t headerEnd = std::max<int64_t>(start + total, extensions.end);
            if (extensions.haveSizes) {
                packed = extensions.packed;
                size = extensions.size;
            }
            next = headerEnd + static_cast<int64_t>(std::min<uint64_t>(packed, INT64_MAX / 2));
        } else if (level == 3 && Le16(header) == 4) {
            // Level 3: the word at 0 is the size of the size fields (4); the whole header's size at
            // 24, the first extension header's at 28.
            if (!ReadAt(start, header, 32)) return 0;
            const uint32_t total = Le32(header + 24);
            if (total < 32) return 0;
            system = header[23];
            time = TimeStamp(static_cast<int64_t>(Le32(header + 15)), 0);
            checksum = Le16(header + 21);
            hasChecksum = true;
            WalkLhaExtensions(*this, start + 32, Le32(header + 28),
                              std::min<int64_t>(start + total, fileSize), 4, extensions);
            name = extensions.name;
            if (extensions.haveSizes) {
                packed = extensions.packed;
                size = extensions.size;
            }
            next = start + static_cast<int64_t>(total) +
                   static_cast<int64_t>(std::min<uint64_t>(packed, INT64_MAX / 2));
        } else {
            ShowError("LHA header of an unknown level in", path, 0);
            return entries.Count() > 0 ? 0 : -1;
        }
        std::vector<uint8_t> full = extensions.directory;
        for (uint8_t& c : full)
            if (c == 0xFF) c = '/';
        if (!full.empty() && full.back() != '/' && !name.empty()) full.push_back('/');
        full.insert(full.end(), name.begin(), name.end());
        // The archiver knows a level-1 DOS member "a\b" by its stored name (jlha matches and writes
        // it as one name; level 0 it reads as "a/b"): kept, so that it is never taken for a Unix
        // member "a/b" beside it.
        std::vector<uint8_t> asStored;
        if (backslashSeparates && !full.empty()) {
            if (level == 1) asStored = full;
            DosBackslashesToSlashes(reinterpret_cast<char*>(full.data()), full.size());
            if (asStored == full) asStored.clear();
        }
        // The Unix lha keeps a symbolic link as a directory entry named "name|target" (the Unix mode,
        // where given, says link). DOS-like systems have no links, and there a '|' can be the second
        // byte of a Shift-JIS character.
        bool isLink = false;
        uint64_t targetLength = 0;
        const auto bar = std::find(full.begin(), full.end(), '|');
        const auto named = [](uint8_t c) { return c != '/'; };
        if (isDirectoryMethod && bar != full.end() && std::any_of(full.begin(), bar, named) &&
            !IsDosLikeSystem(system) &&
            (extensions.unixMode < 0 || (extensions.unixMode & 0170000) == 0120000)) {
            isLink = true;
            targetLength = static_cast<uint64_t>(full.end() - bar - 1);
            full.erase(bar, full.end());
        }
        // A path is relative to the archive's root, though DOS archivers (LHMelt) write
        // directories as "\dir\". The archiver still knows the member by its stored path.
        Westring storedPath;
        const auto firstPart = std::find_if(full.begin(), full.end(), named);
        if (firstPart != full.begin() && firstPart != full.end()) {
            storedPath = DecodeMemberName(reinterpret_cast<const char*>(full.data()), full.size());
            DropTrailingSlashes(storedPath, 1);
            full.erase(full.begin(), firstPart);
        }
        Westring memberPath = DecodeMemberName(reinterpret_cast<const char*>(full.data()), full.size());
        const bool slashAtEnd = memberPath.Length() > 0 && memberPath[memberPath.Length() - 1] == L'/';
        const bool isDirectory = !isLink && (isDirectoryMethod || slashAtEnd);
        DropTrailingSlashes(memberPath);
        if (!asStored.empty() && !isLink) {
            Westring stored =
                DecodeMemberName(reinterpret_cast<const char*>(asStored.data()), asStored.size());
            DropTrailingSlashes(stored, 1, true);
            if (!(stored == memberPath)) storedPath = stored;
        }
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->packed = packed;
        e->size = isLink ? targetLength : size;
        e->mtime = time;
        e->flags = isDirectory ? 1 : (isLink ? kArchiveEntryLink : 0);
        if (storedPath.Length() > 0 && !isLink) {
            e->storedPath = PoolString(storedPath.Data(), storedPath.Length());
            if (e->storedPath == nullptr) return -1;
        }
        e->checksum = checksum;
        e->checksumKind = hasChecksum ? kMemberChecksumCrc16 : kMemberChecksumNone;
        if (!AddMember(e, std::move(memberPath), isDirectory)) return -1;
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
