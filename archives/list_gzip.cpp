#include <cwchar>
#include <string>

#include "archives/archive.h"

int Archive::ListGzip() {
    if (!ReadAt(0, header, 10)) return -1;
    if (header[0] != 0x1F || header[1] != 0x8B) return -1;
    const unsigned flags = header[3];
    const uint32_t modified = Le32(header + 4);
    // FAT, HPFS and NTFS: a stored name from there may hold a DOS path.
    const bool madeOnDos = header[9] == 0 || header[9] == 6 || header[9] == 11;
    std::string stored;
    bool haveName = false;
    if (flags & 4) {
        uint8_t length[2];
        if (!ReadNext(length, 2)) return -1;
        Seek(Position() + Le16(length));
    }
    if (flags & 8) {
        if (!ReadNulString(stored, 1024)) return -1;
        haveName = true;
    }
    if (flags & 0x10) {
        std::string comment;
        if (!ReadNulString(comment, 1024)) return -1;
    }
    if (flags & 2) Seek(Position() + 2);
    const int64_t fileSize = FileSize();
    // The packed data runs from here to the end; the trailer read below moves the position.
    const int64_t dataStart = Position();
    if (dataStart > fileSize || fileSize < 4) return -1;
    uint8_t trailer[4];
    if (!ReadAt(fileSize - 4, trailer, 4)) return -1;

    Westring name;
    if (haveName) {
        // Only the last part of a stored name counts; "." and ".." name nothing.
        if (madeOnDos) DosBackslashesToSlashes(&stored[0], stored.size());
        name = DecodeMemberName(stored.data(), stored.size());
        name = name.Mid(name.FindLast(L'/') + 1, 0);
        if (name == L"." || name == L"..") name = Westring();
    }
    if (name.Length() == 0) {
        name = path.FileNamePart();
        const int dot = name.FindLast(L'.');
        if (dot > 0) {
            if (EndsWithNoCase(name, L".gz") && dot == name.Length() - 3)
                name = name.Left(dot);
            else if (EndsWithNoCase(name, L".tgz") && dot == name.Length() - 4)
                name = name.Left(dot) + L".tar";
        }
    }
    ArchiveEntry* e = NewEntry();
    if (e == nullptr) return -1;
    e->packed = static_cast<uint64_t>(fileSize - dataStart);
    e->size = Le32(trailer);
    e->mtime = TimeStamp(static_cast<int64_t>(modified), 0);
    return PushMember(e, Westring(), name) ? 0 : -1;
}
