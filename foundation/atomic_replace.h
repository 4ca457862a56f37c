#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "foundation/file_beside.h"
#include "foundation/std_file.h"
#include "foundation/westring.h"

// Replaces a file as a whole or not at all. The new content is written to a new file beside the
// target (FileBeside: unnamed where the file system allows), with the target's mode and owner;
// Commit checks every write, flushes, syncs, checks the close and publishes it over the target (or,
// for a target that does not exist yet, as a new file that never replaces one made meanwhile).
// Until Commit succeeds the old file is untouched; a replacement that is not committed leaves
// nothing behind.
// A target that is a symbolic link keeps the link: the file it leads to is replaced, or created
// when the link dangles. A target with other hard links, or whose owner or group the new file
// could not be given, is written in place instead, so that every name sees the new text and the
// owner stays: the new content is gathered in a private unnamed file first; on the commit the old
// content is copied whole beside the target ("name.yv-XXXXXX.old") and synced, then the target is
// written and synced, then that copy is removed. A crash meanwhile leaves the target old or new, or
// the old content whole in that copy, which nothing in the program ever removes on its own; a copy
// that cannot be made (a full disk) fails the commit before the target is touched.
//
//     AtomicReplace replace(path);
//     if (replace.Error() == 0) { replace.File().WriteLine("..."); error = replace.Commit(); }
class AtomicReplace {
public:
    // suffix ends the name of a file made beside (".tmp" when null); fileFlags may add SF_TEXT.
    explicit AtomicReplace(const wchar_t* target, const char* suffix = nullptr, unsigned fileFlags = 0);
    // For a caller that must write the very file it read (replace in found files): the target is the
    // entry `name` of the open directory `directoryFd` (no other path is resolved, a link is never
    // followed), and it must still be the file `expected` describes (st_dev and st_ino) when the
    // replacement begins and when it is committed; otherwise Error() or Commit() answer ESTALE and
    // the file is left as it was. The new file is made in that same directory. The directory
    // descriptor stays the caller's.
    AtomicReplace(int directoryFd, const Estring& name, const struct stat& expected,
                  const char* suffix = nullptr, unsigned fileFlags = 0);
    ~AtomicReplace();
    AtomicReplace(const AtomicReplace&) = delete;
    AtomicReplace& operator=(const AtomicReplace&) = delete;

    // 0 when the new file is open, else the errno value of making it.
    int Error() const { return error_; }
    StdFile& File() { return file_; }
    // The first error of writing, flushing, syncing, closing or publishing; 0 when the target now
    // holds the new content.
    int Commit();
    // Drops the new content; the target stays as it was.
    void Abandon();
    // The path that is replaced (the end of a chain of links).
    const Westring& Target() const { return target_; }
    // True when the target is to be rewritten in place (other hard links, or an owner that a new
    // file could not keep).
    bool InPlace() const { return inPlace_; }

private:
    void Begin(const struct stat& status, const char* suffix, unsigned fileFlags);
    int OpenInPlace(const struct stat& status, unsigned fileFlags);
    // In the descriptor form: 0 while the name is still the expected file, else ESTALE (or errno).
    int CheckStillExpected() const;
    int At() const { return directoryFd_ >= 0 ? directoryFd_ : AT_FDCWD; }
    int CommitInPlace();
    int KeepOldContent(const struct stat& old);
    // The new content from the staging file over the target, synced: 0 or errno.
    int WriteInPlace(int staging, off_t size);
    // After a write in place that failed: the old content back from the copy; answers result.
    int PutOldContentBack(int result);
    // Removes the copy of the old content (if any); answers result.
    int DropKeptCopy(int result);

    StdFile file_;
    FileBeside beside_;
    Westring target_;
    int error_ = 0;
    bool pending_ = false;  // new content is being gathered and not committed
    bool exists_ = false;   // the target existed when the replacement began
    bool inPlace_ = false;
    int targetFd_ = -1;     // the target, open for writing in place
    int directoryFd_ = -1;  // the descriptor form: a copy of the caller's directory descriptor
    Estring name_;          // the path, or in the descriptor form the entry in that directory
    Estring keptName_;      // the copy of the old content beside a file written in place, while it is needed
    int keptFd_ = -1;       // that copy, open, until the commit ends
    dev_t expectedDevice_ = 0;
    ino_t expectedInode_ = 0;
};
