#pragma once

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
// owner stays: the new content is gathered in a private unnamed file first, the room is reserved
// before the first byte of the target is written, and a failure until then keeps the old bytes.
//
//     AtomicReplace replace(path);
//     if (replace.Error() == 0) { replace.File().WriteLine("..."); error = replace.Commit(); }
class AtomicReplace {
public:
    // suffix ends the name of a file made beside (".tmp" when null); fileFlags may add SF_TEXT.
    explicit AtomicReplace(const wchar_t* target, const char* suffix = nullptr, unsigned fileFlags = 0);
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
    int OpenInPlace(const struct stat& status, unsigned fileFlags);
    int CommitInPlace();

    StdFile file_;
    FileBeside beside_;
    Westring target_;
    int error_ = 0;
    bool pending_ = false;  // new content is being gathered and not committed
    bool exists_ = false;   // the target existed when the replacement began
    bool inPlace_ = false;
    int targetFd_ = -1;  // the target, open for writing in place
};
