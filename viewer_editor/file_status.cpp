#include "viewer_editor/file_status.h"

#include <sys/stat.h>

#include "foundation/case_fold.h"

void (*FreeUndoStack)(TUndoStack* stack) = nullptr;

CFileStatusStore FileStatusStore;

HISTREC::~HISTREC() {
    if (FreeUndoStack) {
        FreeUndoStack(undo);
        FreeUndoStack(redo);
    }
}

int CFileStatusStore::CompareKeys(const Westring* a, const Westring* b) {
    return CompareFileNames(a->Data(), b->Data());
}

HISTREC* CFileStatusStore::Lookup(const Westring& name) {
    return Find(&name);
}

HISTREC* CFileStatusStore::Obtain(const Westring& name) {
    HISTREC* record = Find(&name);
    if (record) return record;
    record = new HISTREC;
    record->name = name;
    Insert(record);
    return record;
}

namespace {

FileStamp StampOf(const struct stat& status) {
    FileStamp stamp;
    stamp.size = status.st_size;
    stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    return stamp;
}

}  // namespace

FileStamp FileStamp::OfName(const Westring& name) {
    struct stat status;
    if (stat(name.ToUtf8().Data(), &status) != 0) return FileStamp();
    return StampOf(status);
}

FileStamp FileStamp::OfDescriptor(int descriptor) {
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) return FileStamp();
    return StampOf(status);
}

void StoreViewerStatus(const Westring& name, int64_t top, int encoding, int codePage) {
    HISTREC* record = FileStatusStore.Obtain(name);
    record->viewerPosition = top;
    // The editor's stacks were made on the text read in the record's encoding.
    const bool readAlike =
        record->encoding == encoding && (encoding != TE_CODEPAGE || record->codePage == codePage);
    record->encoding = encoding;
    record->codePage = codePage;
    const FileStamp now = FileStamp::OfName(name);
    if (now != record->stamp || !readAlike) {
        // The editor's stacks and bookmarks were for the file as it was (and as it was read); the
        // new stamp or encoding must not make them look current.
        if (FreeUndoStack) {
            FreeUndoStack(record->undo);
            FreeUndoStack(record->redo);
        }
        record->undo = record->redo = nullptr;
        for (HISTREC::Bookmark& mark : record->bookmarks) mark = HISTREC::Bookmark();
    }
    record->stamp = now;
}

bool ReadViewerStatus(const Westring& name, int64_t& start, int& editorLine, int& encoding, int& codePage) {
    HISTREC* record = FileStatusStore.Lookup(name);
    if (!record) return false;
    start = record->viewerPosition;
    editorLine = start < 0 ? record->top : -1;
    encoding = record->encoding;
    codePage = record->codePage;
    const FileStamp now = FileStamp::OfName(name);
    const bool stamped = now.Known();
    const int64_t size = now.size;
    // A position past the end of the file as it is now is dropped, and so is one of a file that
    // shrank since (rewritten: the position would land in the middle of some other line); a file
    // that only grew keeps it.
    if (start >= 0 && (!stamped || start >= size || (record->stamp.Known() && size < record->stamp.size)))
        start = -1;
    return true;
}
