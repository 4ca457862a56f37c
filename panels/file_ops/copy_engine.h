#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "foundation/sparse_copy.h"
#include "foundation/std_file.h"
#include "foundation/westring.h"

struct stat;
class CCopyProgress;
class Win;

// Answers given for all items of one command; every command starts with ResetBatchAnswers.
extern int OverwriteMode;           // 0 Ask, 1 Always, 2 Never, 3 If Older
extern signed char OpenFileAnswer;  // 0 ask, 1 copy files open for writing, -1 skip them
extern bool MergeAllDirs;
extern int ReadOnlyAnswer;  // 0 ask, 1 delete read-only files, 2 skip them
// File names met inside copied directories are lower-cased (a file system shown in lower case).
extern bool CopyLowerCase;
// The "Copying"/"Moving" window that all items of a command share; the command deletes it.
extern Win* CopyWindow;

// Result codes beyond the errno values: 0 done, -1 cancelled, a positive value skipped.
enum : int {
    kCopyMergeSkipped = 0x10000,
    kCopyOpenForWriting = 0x10001,
    kCopyOntoItself = 0x10002,  // the destination is the source (same device and inode)
    kCopyDirectoryOntoFile = 0x10003,
    kCopyPartlyMoved = 0x10004,  // a moved directory kept what inside it was skipped (already reported)
    kCopyTooDeep = 0x10005,      // a directory nested deeper than the engine goes (already reported)
    kCopySourceKept = 0x10006,   // moved by a copy whose source could not be removed (already reported)
    // The destination's name is a FIFO or a link another user planted in a sticky directory.
    kCopyDestinationRefused = 0x10007,
};
// How many directory levels below an item copy and move go; deeper ones are reported and stay.
constexpr int kMaxCopyNesting = 256;
// CopyFileSystemObject flags.
enum : int {
    kCopyAllowOpenForWriting = 1,
    kCopyNamedByCommand = 2,  // the object is an item of the command, not met inside a directory
};

int CopyFileSystemObject(const wchar_t* source, const wchar_t* destination, bool overwrite, bool move,
                         CCopyProgress* progress, StdFile* descriptions, int flags);
int CopyOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions);
int MoveOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions);
// While it lives, the copies and moves of entries of the directory at path (held open by the caller as
// fd) reach each entry from that descriptor: a directory on the path swapped for a link meanwhile
// changes nothing they do. Entered() is false when the descriptor could not be taken (errno set).
class CopySourceDirectory {
public:
    CopySourceDirectory(int fd, const Westring& path);
    ~CopySourceDirectory();
    CopySourceDirectory(const CopySourceDirectory&) = delete;
    CopySourceDirectory& operator=(const CopySourceDirectory&) = delete;
    bool Entered() const { return scope_ != nullptr; }

private:
    struct Scope;
    std::unique_ptr<Scope> scope_;
};
// The common error box of the file commands; done is 0 after Retry, and code becomes -1 after Cancel.
void FileErrorBox(int* code, int* done, const wchar_t* path, const wchar_t* second);
void ResetBatchAnswers();
int StopProgressAndMessageBox(CCopyProgress* progress, const Westring& text, const wchar_t* second,
                              char style);

// True when the destination is the source directory or lies inside it, by name or through a
// symbolic link alias of one of its existing ancestors.
bool IsCopyIntoItself(const wchar_t* canonicalSource, const wchar_t* canonicalDestination);

// Test seams. Every box of the file commands goes through FileOpsMessageBox (ShowMessageBox when
// null). CopyDataStep moves the next part of a file; it answers the bytes moved, 0 at the end or
// -errno. The default uses copy_file_range and falls back to read and write; a sparse source is
// copied region by region, its holes left out.
typedef int (*FileOpsMessageBoxFunction)(const Westring& text, const wchar_t* second, char style);
extern FileOpsMessageBoxFunction FileOpsMessageBox;
struct CopyStepState {
    bool useRange = true;
    // The errno value of a copy_file_range refused for the two file systems as a whole (EXDEV,
    // EOPNOTSUPP, ENOSYS), which later files between them then do without; 0 while not refused.
    int rangeRefusal = 0;
    std::unique_ptr<char[]> buffer;
    // A source with holes (fewer blocks than its size) into a new file: the holes stay holes.
    bool keepHoles = false;
    SparseCopy sparse;
};
typedef ssize_t (*CopyDataStepFunction)(int in, int out, CopyStepState& state);
extern CopyDataStepFunction CopyDataStep;
// The inode under which a copied file of several names is remembered for its other names (its own
// when null): a test hands a new file an inode number that an earlier one had, as a file system
// that reuses numbers does.
typedef ino_t (*CopiedInodeFunction)(const struct stat& status);
extern CopiedInodeFunction CopiedInode;
ssize_t DefaultCopyDataStep(int in, int out, CopyStepState& state);
