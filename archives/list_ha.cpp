#include <string>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

bool IsHaMethod(unsigned type) {
    const unsigned method = type & 0x0F;
    return method <= 2 || method == 0x0E || method == 0x0F;
}

}  // namespace

int Archive::ListHa() {
    if (!ReadAt(0, header, 4)) return -1;
    if (header[0] != 'H' || header[1] != 'A') return -1;
    const int64_t fileSize = FileSize();
    std::string path8, name8;
    for (;;) {
        if (BreakRequested()) return -1;
        const bool first = entries.Count() == 0;
        // Only a valid first header makes the file an HA archive: "HA" alone begins many files.
        if (!ReadNext(header, 17) || header[0] >= 0x30 || !IsHaMethod(header[0])) return first ? -1 : 0;
        const uint32_t packed = Le32(header + 1);
        const uint32_t size = Le32(header + 5);
        const unsigned dosTime = Le16(header + 13);
        const unsigned dosDate = Le16(header + 15);
        const unsigned type = header[0];
        if (!ReadNulString(path8, 300) || !ReadNulString(name8, 300)) return first ? -1 : 0;
        if (first && static_cast<int64_t>(packed) > fileSize - Position()) return -1;
        for (char& c : path8)
            if (static_cast<unsigned char>(c) == 0xFF) c = '/';
        // The machine data after the names begins with the system: 2 is Unix, where a '\' is part of
        // a name; elsewhere (MS-DOS) it separates path parts.
        const int64_t machineAt = Position();
        uint8_t machine[2] = {0, 0};
        const bool haveMachine = ReadNext(machine, 1);
        if (haveMachine && machine[0] > 0) ReadNext(machine + 1, 1);
        Seek(machineAt);
        const bool madeOnDos = !(haveMachine && machine[0] > 0 && machine[1] == 2);
        if (madeOnDos) {
            DosBackslashesToSlashes(&path8[0], path8.size());
            DosBackslashesToSlashes(&name8[0], name8.size());
        }
        Westring dir = DecodeMemberName(path8.data(), path8.size());
        DropTrailingSlashes(dir);
        Westring name = DecodeMemberName(name8.data(), name8.size());
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->packed = packed;
        e->size = size;
        e->mtime = TimeStamp(static_cast<unsigned short>(dosDate), static_cast<unsigned short>(dosTime));
        e->flags = (type & 0x0F) == 0x0E ? 1 : 0;
        // A directory member is its whole path, so that browsing enters it and lists it once.
        if ((e->flags & 1) && name.Length() > 0) {
            dir = dir.Length() > 0 ? dir + L"/" + name : name;
            name = Westring();
        }
        if (!PushMember(e, dir, name)) return -1;
        uint8_t machineLength;
        if (!ReadNext(&machineLength, 1)) return 0;
        Seek(Position() + machineLength + static_cast<int64_t>(packed));
    }
}
