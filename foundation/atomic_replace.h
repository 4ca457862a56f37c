#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "foundation/file_beside.h"
#include "foundation/std_file.h"
#include "foundation/westring.h"

// Replaces a file as a whole or not at all. The new content is written to a new file beside the
// target (FileBeside: unnamed where the file system allows), which takes all that the file system
// keeps of the old one: mode, owner, group, ACL and extended attributes. Commit checks every write,
// flushes, syncs, checks the close and publishes it over the target (or, for a target that does not
// exist yet, as a new file that never replaces one made meanwhile). Until Commit succeeds the old
// file is untouched; a replacement that is not committed leaves nothing behind.
// A target that is a symbolic link keeps the link: the file it leads to is replaced, or created
// when the link dangles; a link in a sticky directory that every user may write is followed only
// when it is the user's or the directory owner's (EACCES otherwise: anyone may plant one there).
// A target with other hard links, whose owner, group or attributes a new file could not be given,
// or whose directory takes no new file, is written in place instead, so that every name sees the
// new text and keeps what it had: the new content is gathered in a private unnamed file first; on
// the commit the old content is copied whole, owner-only and unnamed, synced, given the file's ACL
// and only then its name "name.yv-XXXXXX.old" beside the target (where the directory takes no new
// file: in the home directory, else in the private temporary directory); then the target is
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
    // When the user chose to override the read-only mode of a file of its own that is to be written
    // in place (Error() EACCES, InPlace()): the owner's write bit is given for the moment of opening
    // the file and taken back at once, so that no later step, nor a kill, leaves the file writable.
    // Answers the errno value of changing the mode (EACCES where the mode is not what keeps the file
    // from being written); 0 when it was changed and put back, and Error() then tells whether the
    // file opened.
    int OverrideReadOnly();
    // After a commit that failed with the target neither old nor new: the copy that holds the old
    // content whole (a path; beside a target of the descriptor form, a name in its directory).
    // Empty otherwise.
    const Estring& KeptCopy() const { return keptCopy_; }

private:
    void Begin(struct stat status, const char* suffix, unsigned fileFlags);
    // Gives the new file beside the old one's owner, group, attributes and ACL; false where it
    // cannot have them all (the old file is then written in place). In the path form a file put in
    // the old one's place meanwhile is the old file (status becomes its own).
    bool TakeWhatTheOldFileKeeps(struct stat& status);
    // The target for writing, while it is the file status describes: 0 or errno.
    int OpenTarget(const struct stat& status, int& fd);
    // fd: the target already open for writing, or -1.
    int OpenInPlace(const struct stat& status, unsigned fileFlags, int fd = -1);
    // In the descriptor form: 0 while the name is still the expected file, else ESTALE (or errno).
    int CheckStillExpected() const;
    int At() const { return directoryFd_ >= 0 ? directoryFd_ : AT_FDCWD; }
    int CommitInPlace();
    int KeepOldContent(const struct stat& old);
    // The copy of the old content as the entry `name` (relative to `at`): 0 or errno.
    int WriteKeptCopy(int at, const Estring& name, const struct stat& old);
    // The new content from the staging file over the target, holes and all, synced: 0 or errno.
    int WriteInPlace(int staging, off_t size);
    // length bytes at `at` of the target: 0 or errno.
    int WriteAllAt(const char* bytes, size_t length, off_t at);
    // A hole of length bytes at `at` in the target (zeros where none can be punched; buffer is
    // scratch room): 0 or errno.
    int MakeHole(off_t at, off_t length, std::vector<char>& buffer);
    // After a write in place that failed: the old content back from the copy; answers result.
    int PutOldContentBack(int result);
    // Removes the copy of the old content (if any); answers result.
    int DropKeptCopy(int result);

    StdFile file_;
    FileBeside beside_;
    Westring target_;
    int error_ = 0;
    unsigned fileFlags_ = 0;
    bool pending_ = false;  // new content is being gathered and not committed
    bool exists_ = false;   // the target existed when the replacement began
    bool inPlace_ = false;
    int targetFd_ = -1;      // the target, open for writing in place
    int directoryFd_ = -1;   // the descriptor form: a copy of the caller's directory descriptor
    Estring name_;           // the path, or in the descriptor form the entry in that directory
    Estring keptName_;       // the copy of the old content of a file written in place, while it is needed
    int keptAt_ = AT_FDCWD;  // what keptName_ is relative to
    Estring keptCopy_;       // that copy, left by a commit that failed
    int keptFd_ = -1;        // that copy, open, until the commit ends
    dev_t expectedDevice_ = 0;
    ino_t expectedInode_ = 0;
};

// For tests: the steps of a commit in place at which the hook, when set, is called in the process
// that commits.
enum class InPlaceStep {
    CopyingOldContent,  // a part of the old content is copied, not yet synced nor named
    OldContentKept,     // the copy is whole, synced and named; the target is still old
    WritingInPlace,     // the first part of the new content is written over the old
};
void SetInPlaceStepHook(void (*hook)(InPlaceStep step));
