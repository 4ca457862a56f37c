#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

bool IsSignature(const uint8_t* p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Walks the extra fields of one central header: ZIP64 sizes, the UTC modification time, Unix owner
// and group.
void ReadZipExtraFields(const uint8_t* extra, unsigned length, uint32_t size32, uint32_t packed32,
                        ArchiveEntry& e) {
    unsigned at = 0;
    while (length - at >= 4) {
        const unsigned id = Le16(extra + at);
        const unsigned dataLength = Le16(extra + at + 2);
        at += 4;
        if (dataLength > length - at) break;
        const uint8_t* data = extra + at;
        if (id == 0x0001) {
            // The 64-bit values follow in order, each present only when its 32-bit field is saturated.
            unsigned used = 0;
            if (size32 == 0xFFFFFFFFu && used + 8 <= dataLength) {
                e.size = Le64(data + used);
                used += 8;
            }
            if (packed32 == 0xFFFFFFFFu && used + 8 <= dataLength) e.packed = Le64(data + used);
        } else if (id == 0x5455 && dataLength >= 5 && (data[0] & 1) != 0) {
            // The modification time in UTC seconds, exact where the DOS time's local hour is not
            // (the hour repeated when the clocks go back).
            e.mtime = TimeStamp(static_cast<int64_t>(static_cast<int32_t>(Le32(data + 1))), 0);
        } else if (id == 0x000D && dataLength >= 12 && dataLength <= 256) {
            e.uid = Le16(data + 8);
            e.gid = Le16(data + 10);
        } else if (id == 0x7875 && dataLength >= 2 && dataLength <= 256 && data[0] == 1) {
            const unsigned uidSize = data[1];
            if (uidSize <= 4 && 2 + uidSize < dataLength) {
                uint32_t uid = 0;
                for (unsigned i = 0; i < uidSize; ++i) uid |= static_cast<uint32_t>(data[2 + i]) << (8 * i);
                e.uid = uid;
                const unsigned gidSize = data[2 + uidSize];
                if (gidSize <= 4 && 3 + uidSize + gidSize <= dataLength) {
                    uint32_t gid = 0;
                    for (unsigned i = 0; i < gidSize; ++i)
                        gid |= static_cast<uint32_t>(data[3 + uidSize + i]) << (8 * i);
                    e.gid = gid;
                }
            }
        }
        at += dataLength;
    }
}

// A member without the trailing '/' is still a directory when its maker's attributes say so: the
// MS-DOS directory bit from DOS, OS/2 and Windows, the Unix mode in the high half from Unix (or that
// bit when no mode is kept).
bool IsDirectoryByAttributes(unsigned madeOn, uint32_t external) {
    if (madeOn == 0 || madeOn == 6 || madeOn == 11 || madeOn == 14) return (external & 0x10) != 0;
    if (madeOn == 3 || madeOn == 19) {
        const uint32_t mode = external >> 16;
        return mode != 0 ? (mode & 0170000) == 0040000 : (external & 0x10) != 0;
    }
    return false;
}

// A member unzip makes as a symbolic link (its data the target): the Unix mode in the high half
// says link, and the maker is one of the systems unzip takes links from (VMS, Unix, Atari, BeOS,
// AtheOS); from any other maker it writes a plain file holding the target.
bool IsLinkByAttributes(unsigned madeOn, uint32_t external) {
    const bool linkMaker = madeOn == 2 || madeOn == 3 || madeOn == 5 || madeOn == 16 || madeOn == 30;
    return linkMaker && ((external >> 16) & 0170000) == 0120000;
}

// unzip turns the 8-bit names of DOS and OS/2 members (and of Windows members of version 5.0) from
// the OEM code page into ISO 8859-1 before it matches or writes them, this table's way (as the
// installed unzip does it), unless a version that kept Unix attributes made them.
bool UnzipConvertsOemName(unsigned madeOn, unsigned version, uint32_t external) {
    if (madeOn == 0) return !((version == 25 || version == 26 || version == 40) && (external >> 16) != 0);
    return madeOn == 6 || (madeOn == 11 && version == 50);
}

const uint8_t kOemToIso[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,
    0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE, 0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,
};

}  // namespace

int Archive::ListZip() {
    if (!ReadAt(0, header, 8)) return -1;
    int64_t stub = 0;
    if (!(IsSignature(header, 3, 4) || IsSignature(header, 5, 6) || IsSignature(header + 4, 3, 4))) {
        if (header[0] != 'M' || header[1] != 'Z') return -1;
        stub = -1;
        for (int64_t at = 8; at < 131072 && stub < 0; ++at) {
            int c = GetByte(at);
            if (c < 0) return -1;
            if (c == 'P' && GetByte(at + 1) == 'K' && GetByte(at + 2) == 3 && GetByte(at + 3) == 4) stub = at;
        }
        if (stub < 0) return -1;
    }

    // The end record lies within its own 22 bytes and a comment of up to 65535 bytes of the end.
    const int64_t size = FileSize();
    int64_t record = -1;
    for (int64_t at = size - 4; at >= 0 && at >= size - 22 - 65535; --at) {
        if (GetByte(at) == 'P' && GetByte(at + 1) == 'K' && GetByte(at + 2) == 5 && GetByte(at + 3) == 6) {
            record = at;
            break;
        }
    }
    if (record < 0) {
        ShowError("Central directory not found in", path, 0);
        return -1;
    }
    if (!ReadAt(record, header, 22)) {
        ShowError("ZIP corrupt, cannot read file list", path, 0);
        return -1;
    }
    uint64_t directory = Le32(header + 16);
    uint64_t directoryEnd = static_cast<uint64_t>(record);
    if (directory == 0xFFFFFFFFu && record >= 20 && ReadAt(record - 20, header, 20) &&
        IsSignature(header, 6, 7)) {
        directoryEnd = Le64(header + 8);
        if (directoryEnd < static_cast<uint64_t>(size) &&
            ReadAt(static_cast<int64_t>(directoryEnd), header, 56) && IsSignature(header, 6, 6))
            directory = Le64(header + 48);
    }
    if (directory >= static_cast<uint64_t>(size)) {
        ShowError("ZIP corrupt, nonsense header read", path, 0);
        return -1;
    }
    if (directory >= directoryEnd) return 0;

    std::vector<uint8_t> name;
    std::vector<uint8_t> extra;
    int64_t position = static_cast<int64_t>(directory);
    for (;;) {
        if (BreakRequested()) return -1;
        if (!ReadAt(position, header, 46)) return 0;
        if (!IsSignature(header, 1, 2)) {
            if (entries.Count() == 0 && stub != 0) {
                position += stub;
                if (!ReadAt(position, header, 46) || !IsSignature(header, 1, 2)) return -1;
            } else if (IsSignature(header, 6, 6)) {
                return 0;
            } else {
                ShowError("ZIP corrupt, bad central directory", path, 0);
                return -1;
            }
        }
        const unsigned dosTime = Le16(header + 12);
        const unsigned dosDate = Le16(header + 14);
        const uint32_t packed32 = Le32(header + 20);
        const uint32_t size32 = Le32(header + 24);
        const unsigned nameLength = Le16(header + 28);
        const unsigned extraLength = Le16(header + 30);
        const unsigned commentLength = Le16(header + 32);
        name.assign(nameLength + 1, 0);
        if (!ReadNext(name.data(), nameLength)) {
            ShowError("ZIP corrupt, cannot read file list", path, 0);
            return -1;
        }
        extra.assign(extraLength, 0);
        const bool haveExtra = ReadNext(extra.data(), extraLength);

        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->size = size32;
        e->packed = packed32;
        e->checksum = Le32(header + 16);
        e->checksumKind = kMemberChecksumCrc32;
        e->mtime = TimeStamp(static_cast<unsigned short>(dosDate), static_cast<unsigned short>(dosTime));
        if (haveExtra) ReadZipExtraFields(extra.data(), extraLength, size32, packed32, *e);
        // Only a DOS, OS/2 or Windows file system separates with '\'; elsewhere it is part of a name.
        // A name not marked UTF-8 is in the maker's code page, where a '\' can be half a character.
        const unsigned madeOn = header[5];
        const bool madeOnDos = madeOn == 0 || madeOn == 6 || madeOn == 11 || madeOn == 14;
        const bool utf8 = (Le16(header + 8) & 0x800) != 0;
        char* nameBytes = reinterpret_cast<char*>(name.data());
        if (madeOnDos && std::memchr(nameBytes, '\\', static_cast<size_t>(nameLength)) != nullptr) {
            // zip and unzip know the member by its stored name.
            const Westring stored = DecodeMemberName(nameBytes, nameLength);
            e->storedPath = PoolString(stored.Data(), stored.Length());
        }
        if (!utf8 && UnzipConvertsOemName(madeOn, header[4], Le32(header + 38))) {
            std::string converted(nameBytes, nameLength);
            bool eightBit = false;
            for (char& c : converted) {
                const uint8_t byte = static_cast<uint8_t>(c);
                if (byte < 0x80) continue;
                eightBit = true;
                c = static_cast<char>(kOemToIso[byte - 0x80]);
            }
            if (eightBit) {
                const Westring extract = DecodeMemberName(converted.data(), converted.size());
                e->extractPath = PoolString(extract.Data(), extract.Length());
            }
        }
        if (madeOnDos && !utf8) DosBackslashesToSlashes(nameBytes, nameLength);
        Westring memberPath = DecodeMemberName(nameBytes, nameLength);
        if (madeOnDos && utf8) BackslashesToSlashes(memberPath);
        const bool slashAtEnd = memberPath.Length() > 0 && memberPath[memberPath.Length() - 1] == L'/';
        const bool byAttributes = !slashAtEnd && IsDirectoryByAttributes(madeOn, Le32(header + 38));
        if (slashAtEnd || byAttributes)
            e->flags = 1;
        else if (IsLinkByAttributes(madeOn, Le32(header + 38)))
            e->flags = kArchiveEntryLink;
        if (!AddMember(e, std::move(memberPath), byAttributes)) return -1;

        position += 46 + static_cast<int64_t>(nameLength) + extraLength + commentLength;
        if (static_cast<uint64_t>(position) >= directoryEnd) return 0;
    }
}
