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

bool ReadFileStamp(const Westring& name, int64_t& size, int64_t& modified) {
    struct stat st;
    if (stat(name.ToUtf8().Data(), &st) != 0) return false;
    size = st.st_size;
    modified = st.st_mtime;
    return true;
}

void StoreViewerStatus(const Westring& name, int64_t top, int encoding, int codePage) {
    HISTREC* record = FileStatusStore.Obtain(name);
    record->viewerPosition = top;
    record->encoding = encoding;
    record->codePage = codePage;
    if (!ReadFileStamp(name, record->size, record->modified)) record->size = -1;
}

bool ReadViewerStatus(const Westring& name, int64_t& start, int& editorLine, int& encoding, int& codePage) {
    HISTREC* record = FileStatusStore.Lookup(name);
    if (!record) return false;
    start = record->viewerPosition;
    editorLine = start < 0 ? record->top : -1;
    encoding = record->encoding;
    codePage = record->codePage;
    int64_t size = 0, modified = 0;
    const bool stamped = ReadFileStamp(name, size, modified);
    // A position past the end of the file as it is now is dropped, and so is one of a file that
    // shrank since (rewritten: the position would land in the middle of some other line); a file
    // that only grew keeps it.
    if (start >= 0 && (!stamped || start >= size || (record->size >= 0 && size < record->size))) start = -1;
    return true;
}
