#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "foundation/estring.h"

// A new file written beside its destination and then published under the destination's name, so
// that a crash leaves the old file or the whole new one and nothing else named. Where the file
// system allows, the file has no name at all until it is published (O_TMPFILE); elsewhere it gets
// a unique name beside the destination, made exclusively and held under an flock while it is
// written, so that the stale-file sweep can tell a live file from one whose writer died.
//
//     FileBeside file;
//     if (file.Create(path, 0600) == 0) { write(file.Descriptor(), ...); error = file.Publish(false); }
class FileBeside {
public:
    FileBeside() = default;
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    // Opens a new, empty file (read and write) in the directory of the destination, with the given
    // permission bits (the umask does not apply). A name made beside is the destination's name, ".yv-",
    // six letters and the suffix (".tmp" when null). 0 or errno.
    int Create(const Estring& destination, mode_t mode, const char* suffix = nullptr);
    // The same for the entry `name` of the open directory `directoryFd` (a name without '/'): every
    // later step goes relative to that directory, which the caller keeps owning. The file keeps a
    // descriptor of its own for it, unless borrow is true: then the caller keeps the directory open
    // until the file is published or abandoned (one copy of the descriptor less per file, for runs
    // of many files into one directory).
    int Create(int directoryFd, const Estring& name, mode_t mode, const char* suffix = nullptr,
               bool borrow = false);
    // The umask the caller read (CurrentUmask) for a run of files into a directory without a default
    // ACL (which would take the umask's place): a new file whose bits it leaves whole is not looked
    // at again to see them. Unknown until set.
    void AssumeUmask(mode_t mask) { umask_ = static_cast<int>(mask & 0777); }
    int Descriptor() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Syncs (unless sync is false) and closes the file, both checked, then gives it the destination's
    // name: with replace false only as a new name (EEXIST when something appeared there meanwhile,
    // which stays as it is), with replace true over whatever is there. 0 or errno; on failure
    // nothing new is left. Without the sync a crash of the process still leaves the old file or the
    // whole new one (the page cache outlives it); only a crash of the system may not.
    int Publish(bool replace, bool sync = true);
    // Drops the file; nothing of it stays named.
    void Abandon();
    // True while the file has no name (the file system took O_TMPFILE).
    bool Unnamed() const { return unnamed_; }
    // The name beside the destination while the file has one, else empty (in the descriptor form,
    // relative to the directory).
    const Estring& TemporaryPath() const { return temporary_; }
    const Estring& Destination() const { return destination_; }

private:
    // Drops what an earlier Create left and takes the new destination and suffix.
    void Reset(const Estring& destination, const char* suffix);
    int CreateIn(const std::string& directory, mode_t mode);
    int MakeNamed(mode_t mode);
    void MarkAs(const Estring& name);
    void Unmark();
    int At() const { return directoryFd_ >= 0 ? directoryFd_ : AT_FDCWD; }
    int LinkUnnamed(const Estring& name);
    int NameAsNew();

    int fd_ = -1;
    int directoryFd_ = -1;        // the destination's directory in the descriptor form, else -1
    bool ownsDirectory_ = false;  // directoryFd_ is this file's own copy
    bool unnamed_ = false;
    bool marked_ = false;  // carries the mark that lets the sweep take it
    bool live_ = false;    // in the process's list of files the sweep must leave alone
    Estring destination_;
    Estring temporary_;
    const char* suffix_ = ".tmp";
    int umask_ = -1;  // -1 unknown
};

// The process's umask without changing it (umask() itself would, for a moment, for every thread).
mode_t CurrentUmask();

// Removes from the directory the files that writes beside their destinations left when their
// process died. A name is no proof: a file is taken only when it carries the mark FileBeside sets on
// the files it names (an extended attribute holding the file's own inode number and name), under a
// name of the form FileBeside makes, a regular file of this user that no process holds under its
// lock and that no FileBeside of this process has open. Where the file system keeps no extended
// attributes nothing is taken: a leftover the user can see is no loss. Answers the number removed.
int RemoveStaleFilesBeside(const Estring& directory);
int RemoveStaleFilesBeside(int directoryFd);

// True for the name of the extended attribute that marks a file named beside: a copy of a file's
// attributes leaves it out, as it belongs to the one file it names.
bool IsBesideMark(const char* attribute);

// For tests: false makes FileBeside use named files beside, as on file systems that refuse O_TMPFILE.
void AllowUnnamedFiles(bool allowed);
