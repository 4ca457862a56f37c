#pragma once

#include "foundation/std_file.h"
#include "foundation/westring.h"

// Replaces a file as a whole or not at all. The new content is written to a new file beside the
// target (a unique name, created exclusively, with the target's mode and, where allowed, its owner);
// Commit checks every write, flushes, syncs, checks the close and renames it over the target. Until
// Commit succeeds the old file is untouched; a replacement that is not committed is removed.
// A target that is a symbolic link keeps the link: the file it leads to is replaced.
//
//     AtomicReplace replace(path);
//     if (replace.Error() == 0) { replace.File().WriteLine("..."); error = replace.Commit(); }
class AtomicReplace {
public:
    // suffix ends the temporary file's name (".tmp" when null); fileFlags may add SF_TEXT.
    explicit AtomicReplace(const wchar_t* target, const char* suffix = nullptr, unsigned fileFlags = 0);
    ~AtomicReplace();
    AtomicReplace(const AtomicReplace&) = delete;
    AtomicReplace& operator=(const AtomicReplace&) = delete;

    // 0 when the temporary file is open, else the errno value of making it.
    int Error() const { return error_; }
    StdFile& File() { return file_; }
    // The first error of writing, flushing, syncing, closing or renaming; 0 when the target now holds
    // the new content.
    int Commit();
    // Drops the new content; the target stays as it was.
    void Abandon();
    // The path that is replaced (the end of a chain of links).
    const Westring& Target() const { return target_; }
    const Westring& TemporaryPath() const { return temporary_; }

private:
    StdFile file_;
    Westring target_;
    Westring temporary_;
    int error_ = 0;
    bool pending_ = false;  // a temporary file exists that is not committed
};
