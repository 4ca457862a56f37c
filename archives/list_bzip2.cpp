/*
 * Lists a bzip2 file as a single member, named after the archive file itself, once the "BZh"
 * signature matches.
 */
#include "archives/archive.h"

int Archive::ListBzip2() {
    if (!ReadAt(0, header, 3)) return -1;
    if (header[0] != 'B' || header[1] != 'Z' || header[2] != 'h') return -1;
    Westring name = path.FileNamePart();
    const int dot = name.FindLast(L'.');
    // A leading dot starts no extension: ".bz2" stays whole, while "a.tbz" becomes "a.tar".
    if (dot > 0) {
        const Westring extension = name.Mid(dot + 1, 0).ToLower();
        if (extension == L"bz2")
            name = name.Left(dot);
        else if (extension == L"tbz")
            name = name.Left(dot) + L".tar";
    }
    ArchiveEntry* e = NewEntry();
    if (e == nullptr) return -1;
    e->size = kUnknownSize;
    e->packed = static_cast<uint64_t>(FileSize());
    e->mtime = TimeStamp(-1, -1);
    return PushMember(e, Westring(), name) ? 0 : -1;
}
