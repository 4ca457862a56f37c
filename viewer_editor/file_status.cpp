#include "viewer_editor/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

namespace {

constexpr int64_t kSampleBytes = 512;

// The name's file for reading its samples: regular files only, never waiting on a FIFO.
int OpenForSamples(const Westring& name) {
    const int fd = open(name.ToUtf8().Data(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Positioned reads: the descriptor's offset is another reader's.
bool ReadSample(int fd, int64_t position, std::string& bytes, size_t n) {
    bytes.resize(n);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, &bytes[done], n - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

void TakeSamples(HISTREC& record, int fd, int64_t position) {
    record.samples.clear();
    const int64_t size = record.stamp.size;
    const int64_t at[] = {0, std::max<int64_t>(0, position - kSampleBytes / 2),
                          std::max<int64_t>(0, size - kSampleBytes)};
    for (const int64_t from : at) {
        const int64_t n = std::min(kSampleBytes, size - from);
        if (n <= 0) continue;
        HISTREC::Sample sample;
        sample.position = from;
        if (!ReadSample(fd, from, sample.bytes, static_cast<size_t>(n))) {
            record.samples.clear();
            return;
        }
        record.samples.push_back(std::move(sample));
    }
    // Changed while it was read: what was read proves nothing of the stamp.
    if (FileStamp::OfDescriptor(fd) != record.stamp) record.samples.clear();
}

// A descriptor of the file to compare with, closed at the end when it was opened here.
struct FileToCompare {
    int fd;
    bool own;
    FileToCompare(const Westring& name, int descriptor)
        : fd(descriptor >= 0 ? descriptor : OpenForSamples(name)), own(descriptor < 0) {}
    ~FileToCompare() {
        if (own && fd >= 0) close(fd);
    }
    FileToCompare(const FileToCompare&) = delete;
    FileToCompare& operator=(const FileToCompare&) = delete;
};

bool StoredFor(const HISTREC& record, int fd) {
    if (!record.stamp.Known()) return false;
    const FileStamp now = FileStamp::OfDescriptor(fd);
    if (!now.Known()) return false;
    if (now == record.stamp) return true;
    if (now.device != record.stamp.device || now.inode != record.stamp.inode ||
        now.size < record.stamp.size || record.samples.empty())
        return false;
    std::string bytes;
    for (const HISTREC::Sample& sample : record.samples)
        if (!ReadSample(fd, sample.position, bytes, sample.bytes.size()) || bytes != sample.bytes)
            return false;
    return true;
}

}  // namespace

void StoreViewerStatus(const Westring& name, int64_t top, int encoding, int codePage, int descriptor) {
    HISTREC* record = FileStatusStore.Obtain(name);
    record->viewerPosition = top;
    // The editor's stacks were made on the text read in the record's encoding.
    const bool readAlike =
        record->encoding == encoding && (encoding != TE_CODEPAGE || record->codePage == codePage);
    record->encoding = encoding;
    record->codePage = codePage;
    const FileToCompare file(name, descriptor);
    const FileStamp now = FileStamp::OfDescriptor(file.fd);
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
    TakeSamples(*record, file.fd, top);
}

bool StoredForThisFile(const HISTREC& record, int descriptor) {
    const FileToCompare file(record.name, descriptor);
    return StoredFor(record, file.fd);
}

bool ReadViewerStatus(const Westring& name, int64_t& start, int& editorLine, int& encoding, int& codePage,
                      int descriptor) {
    HISTREC* record = FileStatusStore.Lookup(name);
    if (!record) return false;
    const FileToCompare file(name, descriptor);
    // Learnt of another file (one put under the name since, or this one rewritten): nothing of it
    // applies, neither the place nor the encoding it was read in.
    if (!StoredFor(*record, file.fd)) return false;
    start = record->viewerPosition;
    editorLine = start < 0 ? record->top : -1;
    encoding = record->encoding;
    codePage = record->codePage;
    if (start >= FileStamp::OfDescriptor(file.fd).size) start = -1;
    return true;
}
