#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"
#include "foundation/extended_attributes.h"
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/held_directories.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "foundation/work_crew.h"
#include "panels/file_ops/copy_engine_internal.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/file_ops/dir_names.h"

int OverwriteMode = 0;
signed char OpenFileAnswer = 0;
bool MergeAllDirs = false;
int ReadOnlyAnswer = 0;
bool CopyLowerCase = false;
Win* CopyWindow = nullptr;
FileOpsMessageBoxFunction FileOpsMessageBox = nullptr;
CopyDataStepFunction CopyDataStep = DefaultCopyDataStep;
CopiedInodeFunction CopiedInode = nullptr;

namespace copy_internal {

bool attributeWarningShown = false;

namespace {

constexpr size_t kRangeStep = 8 << 20;   // copy_file_range per call
constexpr size_t kBufferStep = 1 << 20;  // read and write when the range copy is not possible

// CopyRegularFile's answer when what it opened is no longer the regular file the listing showed.
constexpr int kNotAsListed = -1000;

// The symbolic link's target, of any length (read where the copy's source entries are found); the
// errno value on failure.
int ReadLink(const Estring& path, std::string& target) {
    std::vector<char> buffer(256);
    for (;;) {
        const Place place = SourcePlace(path);
        ssize_t n = readlinkat(place.directory, place.name, buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Opens the special file (target) at the destination name (name: not followed) for writing, never
// waiting for a reader nor, later, for room. What is opened must be what was looked at. 0 with out
// open, or the errno value.
int OpenSpecialDestination(const Estring& destination, const struct stat& name, const struct stat& target,
                           int& out) {
    do out = open(destination.Data(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (out < 0 && errno == EINTR);
    if (out < 0) return errno;
    struct stat opened, now;
    if (fstat(out, &opened) != 0 || !SameFile(opened, target) || lstat(destination.Data(), &now) != 0 ||
        !SameFile(now, name)) {
        close(out);
        out = -1;
        return EAGAIN;  // it changed since it was looked at: Retry looks again
    }
    return 0;
}

}  // namespace

int StatusAround(const Place& to, struct stat& directory) {
    if (to.directory != AT_FDCWD) return fstat(to.directory, &directory) == 0 ? 0 : errno;
    const char* slash = std::strrchr(to.name, '/');
    const std::string parent = slash ? std::string(to.name, static_cast<size_t>(slash - to.name)) : ".";
    return stat(parent.empty() ? "/" : parent.c_str(), &directory) == 0 ? 0 : errno;
}

bool PlantedAtDestination(const Place& to, const struct stat& name, bool* removable) {
    if (!S_ISLNK(name.st_mode) && !S_ISFIFO(name.st_mode)) return false;
    struct stat directory;
    if (StatusAround(to, directory) != 0) return false;
    const uid_t self = geteuid();
    if (!(directory.st_mode & S_ISVTX) || !(directory.st_mode & (S_IWGRP | S_IWOTH)) || name.st_uid == self ||
        name.st_uid == directory.st_uid)
        return false;
    if (removable) *removable = self == 0 || self == directory.st_uid;
    return true;
}

// A new unique name beside the path, for a replacement that is renamed over it when complete.
Estring SiblingTempName(const Estring& path, std::mt19937& random) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const char* slash = std::strrchr(path.Data(), '/');
    Estring name =
        slash ? Estring(std::string(path.Data(), static_cast<size_t>(slash - path.Data() + 1)).c_str())
              : Estring();
    name += ".yv-";
    for (int i = 0; i < 8; i++) name += kLetters[random() % (sizeof kLetters - 1)];
    name += ".tmp";
    return name;
}

std::mt19937& Random() {
    static std::mt19937 random{std::random_device{}()};
    return random;
}

void WarnAttributes(CCopyProgress* progress, const wchar_t* path) {
    if (attributeWarningShown) return;
    attributeWarningShown = true;
    StopProgressAndMessageBox(progress, L"Cannot set the time or mode of", path, MB_OK);
}

// The permission bits a copy gets: set-user-id and set-group-id only when the copy has the source's
// owner and group.
mode_t CopyMode(const struct stat& source, const struct stat& copy) {
    mode_t mode = source.st_mode & 07777;
    if (copy.st_uid != source.st_uid || copy.st_gid != source.st_gid)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return mode;
}

bool HasSetIdBits(const struct stat& status) {
    return (status.st_mode & (S_ISUID | S_ISGID)) != 0;
}

// Reads the source into the destination; 0, -1 (Break or Esc), 5 (a read error the user skipped) or
// the errno value. A file copied together with others (together: their crew) asks nothing: a read
// error ends it at once, and the crew's stop takes the place of Esc.
int CopyDataSteps(int in, int out, CCopyProgress* progress, const wchar_t* source, const struct stat& status,
                  bool newFile, CopyStepState& state, const WorkCrew* together) {
    // A file with fewer blocks than bytes has holes (or is compressed): copied region by region
    // into a new file, where the holes may stay.
    state.keepHoles = newFile && status.st_size > 0 && status.st_blocks * 512 < status.st_size;
    state.sparse.size = status.st_size;
    int failures = 0;
    // The file as it was opened: once its size is copied, no call is spent to see the end.
    uint64_t left = static_cast<uint64_t>(status.st_size);
    for (;;) {
        ssize_t n = status.st_size > 0 && left == 0 ? 0 : CopyDataStep(in, out, state);
        if (n == 0) return 0;
        if (n < 0) {
            int error = static_cast<int>(-n);
            if (error == EINTR) continue;
            if (error == EAGAIN) {
                // Waited for a moment at a time, so that Esc and Break end the copy.
                struct pollfd room = {out, POLLOUT, 0};
                poll(&room, 1, 100);
                if (BreakRequested() || (together ? together->Stopped() : EscPressed())) return -1;
                continue;
            }
            if (error != EIO || together) return error;
            if (++failures < 3) continue;
            int code = EIO, done = 1;
            if (progress) progress->Stop();
            FileErrorBox(&code, &done, source, nullptr);
            if (code == -1) return -1;
            if (done) return EIO;
            failures = 0;
            if (progress) progress->Start();
            continue;
        }
        failures = 0;
        left -= std::min(left, static_cast<uint64_t>(n));
        if (progress) {
            progress->done += static_cast<uint64_t>(n);
            progress->redraw = true;
        }
        // A long copy holds no description longer than a batch lets it wait (the logic thread's).
        if (!together) WriteDescriptionsIfDue();
        if (BreakRequested() || (together ? together->Stopped() : EscPressed())) return -1;
    }
}

// CopyDataSteps, without trying copy_file_range where it was refused for the same two devices
// (the destination's device is 0 where unknown).
int CopyData(int in, int out, CCopyProgress* progress, const wchar_t* source, const struct stat& status,
             bool newFile, dev_t destinationDevice) {
    CopyStepState state;
    const bool pairKnown = destinationDevice != 0;
    if (pairKnown && rangeRefused.source == status.st_dev && rangeRefused.destination == destinationDevice)
        state.useRange = state.sparse.useRange = false;
    const int result = CopyDataSteps(in, out, progress, source, status, newFile, state);
    if (pairKnown && state.rangeRefusal != 0) rangeRefused = {status.st_dev, destinationDevice};
    return result;
}

bool HasExtendedAttributes(int fd) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    return size > 0 || (size < 0 && errno != ENOTSUP && errno != ENOSYS);
}

mode_t CreationMode(const struct stat& status, bool extras) {
    return status.st_mode & (extras ? 0700 : 01777);
}

// Opens the new file for a copy of the source (status) beside the entry name of the open directory,
// with the source's permission bits at once (set-id bits only later, where the owner allows), or
// only the owner's where the source has extended attributes (extras). In a directory without a
// default ACL (plainModes) the umask read for the copy tells the new file's bits. 0 or errno.
int CreateCopyIn(FileBeside& beside, int directory, const char* name, const struct stat& status,
                 bool plainModes, bool extras) {
    if (plainModes) beside.AssumeUmask(copyUmask);
    return beside.Create(directory, name, CreationMode(status, extras), nullptr, true);
}

bool KeepTimes(int fd, const struct stat& source) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return futimens(fd, times) == 0;
}

bool KeepTimesAt(int directory, const char* name, const struct stat& source) {
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    return utimensat(directory, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

void KeepOwner(int fd, const struct stat& source) {
    if (fchown(fd, source.st_uid, source.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), source.st_gid);
}

void KeepOwnerAt(int directory, const char* name, const struct stat& source) {
    if (fchownat(directory, name, source.st_uid, source.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        fchownat(directory, name, static_cast<uid_t>(-1), source.st_gid, AT_SYMLINK_NOFOLLOW);
}

bool GiveCopyItsAttributes(int in, int out, const struct stat& status, bool extras, bool plainModes,
                           bool keepOwner) {
    if (keepOwner) KeepOwner(out, status);
    bool attributesSet = KeepTimes(out, status);
    struct stat copy = status;  // the owner only matters for set-id bits
    mode_t mode = status.st_mode & 07777;
    // A file made in a directory with a default ACL took an ACL from it, which goes unless the
    // source has one too.
    if (extras || !plainModes) {
        const int error = CopyExtendedAttributes(in, out);
        if (error != 0) {
            // The owning group's bits of a source with an ACL are the ACL's mask: where the ACL
            // could not be given, the group gets no more than the ACL gave it.
            const bool aclGiven = fgetxattr(out, "system.posix_acl_access", nullptr, 0) >= 0;
            const mode_t narrowed = aclGiven ? mode : ModeWithoutAccessAcl(in, mode);
            if (error != ENOTSUP || narrowed != mode) attributesSet = false;
            mode = narrowed;
        }
    }
    if (extras || !plainModes || HasSetIdBits(status)) {
        if (HasSetIdBits(status) && fstat(out, &copy) != 0) return false;
        struct stat source = status;
        source.st_mode = (status.st_mode & ~07777) | mode;
        if (fchmod(out, CopyMode(source, copy)) != 0) attributesSet = false;
    }
    return attributesSet;
}

void CopyDescriptionHere(const wchar_t* source, const wchar_t* destination, StdFile* descriptions,
                         bool move) {
    if (!move && (!descriptions || !descriptions->IsOpen())) return;
    CopyDescription(source, destination, descriptions, DestinationPlace(Utf8(destination)).directory, move);
}

namespace {

// Puts what make(directory, name) makes at the destination's place: under its name, or, over an
// existing entry, beside it and then renamed over it (what a killed copy left beside names there
// goes first; what is made beside is recorded, so that a kill before its rename leaves it provable
// to the next copy). 0 or the errno value.
template <class Make>
int MakeAt(const Place& to, bool replace, Make make) {
    if (!replace) return make(to.directory, to.name);
    RemoveLeftBeside(to);
    Estring temporary;
    std::string recorded;
    int error = MakeRecordedBeside(
        to, temporary, [&](const Estring& name) { return make(to.directory, name.Data()); }, recorded);
    if (error != 0) return error;
    if (renameat(to.directory, temporary.Data(), to.directory, to.name) != 0) {
        error = errno;
        unlinkat(to.directory, temporary.Data(), 0);
    }
    ForgetBesideRecord(recorded);
    return error;
}

}  // namespace

// Links and special files are made where the walk holds the destination's directory (never through
// a link that took its place), as regular files are.
// A move's link or special file takes the source's owner once it has its name: one made beside a
// name it replaces is this user's until then, so a copy killed before its rename leaves a
// leftover the next copy can prove its own. Then a special file's mode (the umask narrowed it),
// with the set-id bits only where the owner and group were kept.
void GiveMovedOwner(const Place& to, const struct stat& status) {
    KeepOwnerAt(to.directory, to.name, status);
    struct stat made;
    if (!S_ISLNK(status.st_mode) && fstatat(to.directory, to.name, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(made.st_mode) && (made.st_mode & 07777) != CopyMode(status, made))
        fchmodat(to.directory, to.name, CopyMode(status, made), AT_SYMLINK_NOFOLLOW);
}

int CopyLink(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
             bool move) {
    std::string target;
    int error = ReadLink(source, target);
    if (error != 0) return error;
    const Place to = DestinationPlace(destination);
    auto make = [&](int directory, const char* name) {
        return symlinkat(target.c_str(), directory, name) == 0 ? 0 : errno;
    };
    error = MakeAt(to, false, make);
    if (error == EEXIST && WouldOverwriteItself(source, destination)) return kCopyOntoItself;
    struct stat existing;
    if (error == EEXIST && fstatat(to.directory, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        PlantedAtDestination(to, existing))
        return kCopyDestinationRefused;
    if (error == EEXIST && overwrite) {
        // Only a directory itself stays; a link at the name is replaced, whatever it leads to.
        if (fstatat(to.directory, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
            return EACCES;
        error = MakeAt(to, true, make);
    }
    if (error != 0) return error;
    if (move) GiveMovedOwner(to, status);
    // The link itself keeps its times, as cp -a and mv keep them (a failure here loses nothing).
    KeepTimesAt(to.directory, to.name, status);
    return move ? RemoveSource(source, status) : 0;
}

// FIFOs, devices and sockets are made anew, never opened: a FIFO without a writer would hang.
int CopySpecial(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
                bool move) {
    auto make = [&](int directory, const char* name) {
        int result = S_ISFIFO(status.st_mode) ? mkfifoat(directory, name, status.st_mode & 07777)
                                              : mknodat(directory, name, status.st_mode, status.st_rdev);
        return result == 0 ? 0 : errno;
    };
    const Place to = DestinationPlace(destination);
    struct stat existing;
    bool exists = fstatat(to.directory, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && WouldOverwriteItself(source, destination)) return kCopyOntoItself;
    if (exists && PlantedAtDestination(to, existing)) return kCopyDestinationRefused;
    if (exists && !overwrite) return EEXIST;
    if (exists && S_ISDIR(existing.st_mode)) return EACCES;
    int error = MakeAt(to, exists, make);
    if (error != 0) return error;
    if (move) GiveMovedOwner(to, status);
    KeepTimesAt(to.directory, to.name, status);
    return move ? RemoveSource(source, status) : 0;
}

namespace {

// The copies this command made of files with more than one name (by the source's device and
// inode): the source's other names become links to the copy, as cp -a and mv keep them. A move
// deletes each name it copied, so a file made later in the command may get the inode of a group
// whose names are all gone: an entry is kept only while names of its group are still to come, and
// matches only a file of its size and modification time (which unlinking a name does not change).
struct CopiedFile {
    Estring path;
    dev_t device;
    ino_t inode;
    nlink_t namesLeft;  // of the source's group, not yet met
    off_t size;
    struct timespec modified;
};
std::map<std::pair<dev_t, ino_t>, CopiedFile> copiedFiles;

std::pair<dev_t, ino_t> CopiedKey(const struct stat& status) {
    return {status.st_dev, CopiedInode ? CopiedInode(status) : status.st_ino};
}

// Links the destination name to the copy found, while the path still leads to it: a new name, or
// (replace) in place of what the name holds, by a link made beside it and renamed over it. 0, or
// the errno value.
int LinkNameToCopy(const CopiedFile& copy, const Estring& destination, bool replace, struct stat& linked) {
    const Place to = DestinationPlace(destination);
    auto isTheCopy = [&](const char* name) {
        return fstatat(to.directory, name, &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
               linked.st_dev == copy.device && linked.st_ino == copy.inode;
    };
    // A name that is the copy already (a copy made again over an earlier one) stays as it is.
    if (replace && isTheCopy(to.name)) return 0;
    Estring temporary;
    std::string recorded;
    // Named, or gone, when this scope ends: the record has served.
    struct RecordScope {
        const std::string& name;
        ~RecordScope() { ForgetBesideRecord(name); }
    } recordScope{recorded};
    const char* name = to.name;
    if (replace) {
        // As MakeAt: what a killed copy left goes, and the link beside is recorded.
        RemoveLeftBeside(to);
        const int error = MakeRecordedBeside(
            to, temporary,
            [&](const Estring& beside) {
                return linkat(AT_FDCWD, copy.path.Data(), to.directory, beside.Data(), 0) == 0 ? 0 : errno;
            },
            recorded);
        if (error != 0) return error;
        name = temporary.Data();
    } else if (linkat(AT_FDCWD, copy.path.Data(), to.directory, to.name, 0) != 0) {
        return errno;
    }
    if (!isTheCopy(name)) {
        unlinkat(to.directory, name, 0);  // the path led to another file by now
        return ESTALE;
    }
    if (replace && renameat(to.directory, name, to.directory, to.name) != 0) {
        const int error = errno;
        unlinkat(to.directory, name, 0);
        return error;
    }
    return 0;
}

// Links the destination name to this command's copy of the source (status), where there is one:
// 0, or the errno value (ENOENT: no copy yet).
int LinkToEarlierCopy(const struct stat& status, const Estring& destination, bool replace,
                      struct stat& linked) {
    const auto found = copiedFiles.find(CopiedKey(status));
    if (found == copiedFiles.end()) return ENOENT;
    const CopiedFile& copy = found->second;
    if (copy.size != status.st_size || copy.modified.tv_sec != status.st_mtim.tv_sec ||
        copy.modified.tv_nsec != status.st_mtim.tv_nsec) {
        copiedFiles.erase(found);  // another file has the number now
        return ENOENT;
    }
    const int error = LinkNameToCopy(copy, destination, replace, linked);
    // Once the group's last name is met, no later file is one of its names.
    if (error == 0 && --found->second.namesLeft == 0) copiedFiles.erase(found);
    return error;
}

// Takes a move's new copy (published: what was put at the destination name) away again, where the
// walk holds the destination's directory and only while the name is still that copy; its
// description line goes with it (description).
void RemoveNewCopy(const wchar_t* destinationPath, const Estring& destination, const struct stat& published,
                   bool description) {
    const Place to = DestinationPlace(destination);
    struct stat now;
    if (fstatat(to.directory, to.name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, published)) return;
    if (unlinkat(to.directory, to.name, 0) == 0 && description)
        RemoveDescription(destinationPath, nullptr, to.directory);
}

// The end of a file's copy (or link) published at the destination (published: what is at its name
// now): a move removes the source while it is what was copied; the description goes along.
int FinishCopiedFile(const wchar_t* sourcePath, const wchar_t* destinationPath, const Estring& source,
                     const Estring& destination, const struct stat& status, const struct stat& published,
                     const Place& from, bool move, bool replacing, CCopyProgress* progress,
                     StdFile* descriptions) {
    if (move) {
        if (!StillTheSource(source, status)) {
            // What the copy read is no longer at the source's path: it stays where it went, and
            // so does what the path leads to now; the new copy goes again (unless it replaced a
            // destination, which is gone).
            if (!replacing) RemoveNewCopy(destinationPath, destination, published, false);
            return ENOENT;
        }
        // The source's line goes with the source (DeleteOneFile takes it out).
        CopyDescriptionHere(sourcePath, destinationPath, descriptions, true);
        int deleted = DeleteOneFileAt(from.directory, from.name, sourcePath, 3, progress);
        if (deleted < 0) {
            // The source stays, so a new copy goes again; one that replaced a destination stays, as
            // the old destination is gone.
            if (!replacing) RemoveNewCopy(destinationPath, destination, published, true);
            return deleted;
        }
        // Skipped after the delete's own box: the source stays and so does the copy (as a move by
        // mv leaves both), and the item is not moved.
        if (deleted == 0) return kCopySourceKept;
        return 0;
    }
    CopyDescriptionHere(sourcePath, destinationPath, descriptions);
    return 0;
}

}  // namespace

void ForgetCopiedFiles() {
    copiedFiles.clear();
}

int CopyRegularFile(const wchar_t* sourcePath, const wchar_t* destinationPath, const Estring& source,
                    const Estring& destination, bool overwrite, bool move, CCopyProgress* progress,
                    StdFile* descriptions, bool mayExist, bool listed) {
    // The caller looked, or the listing said (listed): a regular file. The open never waits all the
    // same (the name may have become a FIFO since), and what was opened must still be a regular
    // file; where the listing said so and it is not, the caller looks again (kNotAsListed). O_NONBLOCK
    // stays: it changes nothing for a regular file.
    const Place from = SourcePlace(source);
    int in;
    do in = openat(from.directory, from.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    if (in < 0) return listed && (errno == ELOOP || errno == ENXIO) ? kNotAsListed : errno;
    struct stat status;
    const bool looked = fstat(in, &status) == 0;
    if (looked && listed && !S_ISREG(status.st_mode)) {
        close(in);
        return kNotAsListed;
    }
    if (!looked || !S_ISREG(status.st_mode)) {
        int error = looked ? RegularFileError(status.st_mode) : errno;
        close(in);
        return error;
    }
    // The copy is written beside the destination and only published whole: a new name never
    // replaces what appeared meanwhile, an overwrite replaces the old file at once. An existing name
    // is examined first: nothing is written before it is certain that the destination is not the
    // source itself.
    FileBeside beside;
    bool replacing = false, special = false;
    int out = -1;
    struct stat name, target;
    const bool nameExists = mayExist && lstat(destination.Data(), &name) == 0;
    if (nameExists) {
        bool targetExists =
            S_ISLNK(name.st_mode) ? stat(destination.Data(), &target) == 0 : (target = name, true);
        if (targetExists && SameFile(target, status)) {
            close(in);
            return kCopyOntoItself;
        }
        if (PlantedAtDestination(DestinationPlace(destination), name)) {
            close(in);
            return kCopyDestinationRefused;
        }
        special = targetExists && (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ||
                                   S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode));
        // A device, FIFO or socket there is written into, once the user agreed as for a file.
        if (!overwrite) {
            close(in);
            return EEXIST;
        } else if (special) {
            const int error = OpenSpecialDestination(destination, name, target, out);
            if (error != 0) {
                close(in);
                return error;
            }
        } else if (targetExists && S_ISDIR(target.st_mode)) {
            close(in);
            return EACCES;
        } else {
            replacing = true;
        }
    }
    // Another name of a file this command copied already becomes a link to that copy.
    // (A move may have taken the other names of the source already: its last name is linked too.)
    // So is a name that held an earlier copy (the tree copied again over itself): the groups of
    // names stay as the source's, as cp -a run twice keeps them.
    struct stat copy = {};
    if (!special && (status.st_nlink > 1 || move) && (!nameExists || replacing) &&
        LinkToEarlierCopy(status, destination, replacing, copy) == 0) {
        close(in);
        return FinishCopiedFile(sourcePath, destinationPath, source, destination, status, copy, from, move,
                                replacing, progress, descriptions);
    }
    // The source's extended attributes (its ACL among them) are given to the copy when it is whole.
    const bool extras = !special && HasExtendedAttributes(in);
    if (!special) {
        const Place to = DestinationPlace(destination);
        const int error = to.directory != AT_FDCWD ? CreateCopyIn(beside, to.directory, to.name, status,
                                                                  current.plainModes, extras)
                                                   : beside.Create(destination, CreationMode(status, extras));
        if (error != 0) {
            close(in);
            return error;
        }
        out = beside.Descriptor();
    }
    if (out < 0) {
        int error = errno;
        close(in);
        return error;
    }

    const bool inHeldDirectory = !special && !mayExist && current.destinationFd >= 0 &&
                                 DestinationPlace(destination).directory == current.destinationFd;
    int result = CopyData(in, out, progress, sourcePath, status, !special,
                          inHeldDirectory ? heldDevices.destination : 0);
    if (result == 0 && !special) {
        const bool attributesSet =
            GiveCopyItsAttributes(in, out, status, extras, mayExist ? false : current.plainModes, move);
        close(in);
        in = -1;
        // The copy's identity: its other names are linked to it, and a move takes it away again
        // only while its name is still it.
        const bool known = (status.st_nlink > 1 || move) && fstat(out, &copy) == 0;
        const bool severalNames = known && status.st_nlink > 1;
        // Closed and checked, then named: a name that appeared meanwhile stays (EEXIST). Not synced,
        // as cp does not: a sync per file makes copying many small files ten times slower.
        result = beside.Publish(replacing, false);
        if (result == EEXIST && !nameExists && !mayExist)
            return CopyRegularFile(sourcePath, destinationPath, source, destination, overwrite, move,
                                   progress, descriptions, true);
        if (result == 0 && !attributesSet) WarnAttributes(progress, destinationPath);
        if (result == 0 && severalNames)
            copiedFiles[CopiedKey(status)] = CopiedFile{destination,         copy.st_dev,    copy.st_ino,
                                                        status.st_nlink - 1, status.st_size, status.st_mtim};
    }
    if (in >= 0) close(in);
    if (special && close(out) != 0 && result == 0) result = errno;
    if (result != 0) return result;  // the unpublished copy goes with it
    // Nothing new is at a special destination's name (it was written into): it is never taken away.
    return FinishCopiedFile(sourcePath, destinationPath, source, destination, status, copy, from, move,
                            replacing || special, progress, descriptions);
}

}  // namespace copy_internal

using namespace copy_internal;

ssize_t DefaultCopyDataStep(int in, int out, CopyStepState& state) {
    // End-to-end tests slow the copy down to see its window and to press Esc while it runs.
    static const int testDelayMs = [] {
        const char* value = std::getenv("YV_TEST_COPY_DELAY_MS");
        return value ? std::atoi(value) : 0;
    }();
    if (testDelayMs > 0) {
        SleepMs(testDelayMs);
        state.useRange = false;
        state.sparse.useRange = false;
    }
    if (state.keepHoles) {
        if (!state.buffer) state.buffer.reset(new char[kBufferStep]);
        state.sparse.buffer = state.buffer.get();
        state.sparse.bufferSize = kBufferStep;
        return CopySparseStep(in, out, state.sparse, kRangeStep);
    }
    if (state.useRange) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, kRangeStep, 0);
        if (n >= 0) return n;
        int error = errno;
        if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP && error != EBADF)
            return -error;
        state.useRange = false;
        // EINVAL and EBADF may be this file's alone; the others hold for the two file systems.
        if (error == EXDEV || error == ENOSYS || error == EOPNOTSUPP) state.rangeRefusal = error;
    }
    if (!state.buffer) state.buffer.reset(new char[kBufferStep]);
    ssize_t n;
    do n = read(in, state.buffer.get(), kBufferStep);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return n < 0 ? -errno : 0;
    for (ssize_t written = 0; written < n;) {
        ssize_t w = write(out, state.buffer.get() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            // A destination that takes nothing now (a full FIFO, opened without waiting): what it
            // did not take is read again at the next step.
            if (lseek(in, static_cast<off_t>(written - n), SEEK_CUR) < 0) return -errno;
            return written > 0 ? written : -EAGAIN;
        }
        if (w < 0) return -errno;
        if (w == 0) return -ENOSPC;
        written += w;
    }
    return n;
}

int CopyFileSystemObject(const wchar_t* source, const wchar_t* destination, bool overwrite, bool move,
                         CCopyProgress* progress, StdFile* descriptions, int flags) {
    BreakFlagScope breakScope;
    CCopyProgress::SetRedraw(progress);
    Estring sourceBytes = Utf8(source), destinationBytes = Utf8(destination);
    struct stat status;
    const Place from = SourcePlace(sourceBytes);
    if (from.directory != AT_FDCWD && current.listedType == DT_REG && current.listedName &&
        std::strcmp(from.name, current.listedName) == 0) {
        int result = CopyRegularFile(source, destination, sourceBytes, destinationBytes, overwrite, move,
                                     progress, descriptions, !InFreshDirectory(destinationBytes), true);
        if (result != kNotAsListed) return result;
    }
    if (fstatat(from.directory, from.name, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return CopyLink(sourceBytes, destinationBytes, status, overwrite, move);
    if (S_ISDIR(status.st_mode))
        return CopyDirectory(source, destination, status, move, progress, descriptions, flags);
    if (!S_ISREG(status.st_mode)) return CopySpecial(sourceBytes, destinationBytes, status, overwrite, move);
    return CopyRegularFile(source, destination, sourceBytes, destinationBytes, overwrite, move, progress,
                           descriptions, !InFreshDirectory(destinationBytes));
}
