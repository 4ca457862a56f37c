#include <algorithm>
#include <cstring>
#include <utility>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

const uint8_t kRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
// RAR 5 archives begin with a marker of their own; their headers are of another format.
const uint8_t kRar5Marker[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

}  // namespace

Westring DecodeRarUnicodeName(const unsigned char* field, int length) {
    const unsigned char* nul =
        static_cast<const unsigned char*>(std::memchr(field, 0, static_cast<size_t>(length)));
    if (nul == nullptr)
        return DecodeMemberName(reinterpret_cast<const char*>(field), static_cast<size_t>(length));
    const int nameLength = static_cast<int>(nul - field);
    int at = nameLength + 1;
    Westring result;
    if (at >= length)
        return DecodeMemberName(reinterpret_cast<const char*>(field), static_cast<size_t>(nameLength));
    const unsigned high = field[at++];
    unsigned flags = 0;
    int flagBits = 0;
    int position = 0;  // characters produced, also the position in the 8-bit name
    while (at < length && position < nameLength) {
        if (flagBits == 0) {
            flags = field[at++];
            flagBits = 8;
            if (at >= length) break;
        }
        const unsigned kind = flags >> 6;
        flags = (flags << 2) & 0xFF;
        flagBits -= 2;
        switch (kind) {
            case 0:
                result += static_cast<wchar_t>(field[at++]);
                ++position;
                break;
            case 1:
                result += static_cast<wchar_t>(field[at++] + (high << 8));
                ++position;
                break;
            case 2:
                if (at + 1 >= length) return result;
                result += static_cast<wchar_t>(field[at] | (field[at + 1] << 8));
                at += 2;
                ++position;
                break;
            default: {
                const unsigned l = field[at++];
                unsigned correction = 0;
                if (l & 0x80) {
                    if (at >= length) return result;
                    correction = field[at++];
                }
                for (unsigned n = (l & 0x7F) + 2; n > 0 && position < nameLength; --n, ++position) {
                    const unsigned c = field[position];
                    result +=
                        static_cast<wchar_t>((l & 0x80) ? (((c + correction) & 0xFF) + (high << 8)) : c);
                }
                break;
            }
        }
    }
    return result;
}

int Archive::ReadRarBlock(int& count) {
    if (count != 0) {
        const unsigned flags = Le16(header + 3);
        const int64_t start = Position() - count;
        uint32_t addSize = 0;
        if (flags & 0x8000) {
            if (count < 11) {
                if (!ReadNext(header + count, static_cast<unsigned>(11 - count))) return -1;
                count = 11;
            }
            addSize = Le32(header + 7);
        }
        const int64_t end = start + Le16(header + 5) + static_cast<int64_t>(addSize);
        // A block that does not reach past its own start would be read again and again.
        if (end <= start) return -1;
        Seek(end);
    }
    if (!ReadNext(header, 7)) return -1;
    count = 7;
    return 0;
}

int Archive::ListRar() {
    if (!ReadAt(0, header, 7)) return -1;
    int64_t base = -1;
    if (std::memcmp(header, kRar5Marker, 7) == 0 && GetByte(7) == kRar5Marker[7]) {
        ShowError("RAR 5 archive, not listed:", path, 0);
        return -1;
    }
    if (std::memcmp(header, kRarMarker, 7) == 0) {
        base = 0;
    } else {
        if (header[0] != 'M' || header[1] != 'Z') return -1;
        for (int64_t at = 7; at < 131072 && base < 0; ++at) {
            int c = GetByte(at);
            if (c < 0) return -1;
            if (c != kRarMarker[0]) continue;
            int i = 1;
            while (i < 7 && GetByte(at + i) == kRarMarker[i]) ++i;
            if (i == 7) base = at;
        }
        if (base < 0) return -1;
    }
    Seek(base);
    int count = 0;
    if (ReadRarBlock(count) != 0) return -1;
    if (ReadRarBlock(count) != 0 || header[2] != 0x73) return -1;
    // The archive header's flag 0x80: every block after it is encrypted (rar -hp).
    if (Le16(header + 3) & 0x80) {
        ShowError("RAR archive with encrypted headers, not listed:", path, 0);
        return -1;
    }

    for (;;) {
        if (ReadRarBlock(count) != 0) return 0;
        const unsigned headSize = Le16(header + 5);
        if (headSize < 7) {
            ShowError("Error in RAR header", path, 0);
            return -1;
        }
        if (header[2] == 0x74) {
            const unsigned flags = Le16(header + 3);
            const bool large = (flags & 0x100) != 0;
            const unsigned minimum = large ? 40 : 32;
            if (headSize > static_cast<unsigned>(kHeaderSize)) {
                ShowError("Error in RAR header", path, 0);
                return -1;
            }
            if (headSize >= minimum && ReadNext(header + 7, headSize - 7)) {
                count = static_cast<int>(headSize);
                const unsigned nameOffset = minimum;
                const unsigned nameLength = std::min<unsigned>(Le16(header + 26), headSize - nameOffset);
                uint64_t packedSize = Le32(header + 7);
                uint64_t unpackedSize = Le32(header + 11);
                if (large) {
                    packedSize |= static_cast<uint64_t>(Le32(header + 32)) << 32;
                    unpackedSize |= static_cast<uint64_t>(Le32(header + 36)) << 32;
                }
                ArchiveEntry* e = NewEntry();
                if (e == nullptr) return -1;
                e->packed = packedSize;
                e->size = unpackedSize;
                e->mtime = TimeStamp(Le16(header + 22), Le16(header + 20));
                // This format separates path parts with '\' whatever system made the archive; in an
                // 8-bit name, not where it is the second byte of a Shift-JIS character.
                char* field = reinterpret_cast<char*>(header + nameOffset);
                Westring name;
                if (flags & 0x200) {
                    name = DecodeRarUnicodeName(header + nameOffset, static_cast<int>(nameLength));
                    BackslashesToSlashes(name);
                } else {
                    DosBackslashesToSlashes(field, nameLength);
                    name = DecodeMemberName(field, nameLength);
                }
                const bool directory = (flags & 0xE0) == 0xE0;
                // A Unix-made member whose mode says link is made as one (its data the target).
                const bool link = header[15] == 3 && (Le32(header + 28) & 0170000) == 0120000;
                if (directory)
                    e->flags = 1;
                else if (link)
                    e->flags = kArchiveEntryLink;
                if (!AddMember(e, std::move(name), directory)) return -1;
                // The packed data follows the header (HIGH_PACK_SIZE included); the position moves
                // there explicitly rather than through ADD_SIZE, which holds only its low half. A
                // size that reaches past the end of the file (a 64-bit one can wrap round to point
                // back at this very block) ends the list.
                const int64_t dataStart = Position() - count + headSize;
                const int64_t fileSize = FileSize();
                if (dataStart > fileSize || packedSize > static_cast<uint64_t>(fileSize - dataStart))
                    return 0;
                Seek(dataStart + static_cast<int64_t>(packedSize));
                count = 0;
            }
        }
        if (BreakRequested()) return -1;
    }
}
