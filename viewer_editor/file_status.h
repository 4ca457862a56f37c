#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sorted_collection.h"
#include "foundation/text_file.h"
#include "foundation/westring.h"

class TUndoStack;

// What tells one version of a file from the next: a rewrite changes the size or the times (the
// status change time too, which no program can put back), a replacement (a rename over the name,
// as unpackers and copies that keep times do) the inode.
struct FileStamp {
    int64_t size = -1;     // -1: unknown
    int64_t modified = 0;  // nanoseconds since the epoch
    int64_t changed = 0;   // the status change time, nanoseconds
    uint64_t device = 0;
    uint64_t inode = 0;

    bool Known() const { return size >= 0; }
    // The stamp of the file the name leads to; unknown when it cannot be read.
    static FileStamp OfName(const Westring& name);
    static FileStamp OfDescriptor(int descriptor);
};
inline bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.device == b.device &&
           a.inode == b.inode;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) {
    return !(a == b);
}

// What the viewer and the editor remember about one file between their runs (in memory only).
struct HISTREC {
    HISTREC() = default;
    ~HISTREC();
    HISTREC(const HISTREC&) = delete;
    HISTREC& operator=(const HISTREC&) = delete;

    struct Bookmark {
        int index = -1;  // -1: unset
        int line = 0;
    };

    Westring name;  // the viewer's canonical path, or the name the editor was given
    int top = 0;
    int row = 0;
    int column = 0;
    int shift = 0;
    // The editor's stacks, owned by the record (released through FreeUndoStack).
    TUndoStack* undo = nullptr;
    TUndoStack* redo = nullptr;
    int64_t viewerPosition = -1;  // -1: the editor stored the record last
    Bookmark bookmarks[10];
    int encoding = TE_UNKNOWN;
    int codePage = 0;
    // The file when the record was stored: what the record holds is used only for that file, the
    // editor's stacks and bookmarks only while it is unchanged, the rest also after it only grew
    // (the same file, larger or as large, still holding the bytes sampled when the record was stored).
    FileStamp stamp;
    struct Sample {
        int64_t position = 0;
        std::string bytes;
    };
    std::vector<Sample> samples;  // its start, the stored position's place and its end
};

// How a record's undo stacks are deleted; installed by the editor, whose type they are.
extern void (*FreeUndoStack)(TUndoStack* stack);

// The records by name, compared exactly (two names that differ in case are two files).
class CFileStatusStore : public TSortedCollection<HISTREC, Westring> {
public:
    Westring* GetKey(HISTREC* item) override { return &item->name; }
    int CompareKeys(const Westring* a, const Westring* b) override;

    // The record of the name, or null.
    HISTREC* Lookup(const Westring& name);
    // The record of the name, made with the defaults when there is none.
    HISTREC* Obtain(const Westring& name);
};

extern CFileStatusStore FileStatusStore;

// The end of a viewer run: the record of the canonical name gets the top position, the encoding and
// the code page, and the stamp and samples of the file: the one open on descriptor (the one the
// viewer showed), or the one the name leads to when descriptor is negative.
void StoreViewerStatus(const Westring& name, int64_t top, int encoding, int codePage, int descriptor = -1);

// Whether the record was stored for the file open on descriptor (negative: the one the name leads
// to now): the same file unchanged, or the same file grown with the bytes sampled still in place. A
// file another program put under the name (renamed over it, rewritten in place) is another file.
bool StoredForThisFile(const HISTREC& record, int descriptor = -1);

// The viewer's start from the record: false when there is none, or when it was stored for another
// file than the one open on descriptor (negative: the one the name leads to). start is the stored
// position when it lies inside the file (-1 else), editorLine the editor's top line (-1 when the
// viewer stored the record).
bool ReadViewerStatus(const Westring& name, int64_t& start, int& editorLine, int& encoding, int& codePage,
                      int descriptor = -1);
