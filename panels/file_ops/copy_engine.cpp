#include "panels/file_ops/copy_engine.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/held_directories.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "foundation/work_crew.h"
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

namespace {

constexpr size_t kRangeStep = 8 << 20;   // copy_file_range per call
constexpr size_t kBufferStep = 1 << 20;  // read and write when the range copy is not possible
bool attributeWarningShown = false;      // one warning per command about times and modes
int copyDepth = 0;                       // directories being copied around the current object
int nestingDepth = 0;                    // directories being copied or merged around the current object
// The directories a copy or move is inside, at both ends: the entries of the one being copied now
// are opened relative to it (a short walk each, and never through a link that replaced a directory
// above them meanwhile). At most so many levels of each end are held open, so that a deep tree
// cannot use up the descriptors; a deeper level closed meanwhile is reached again from its nearest
// held ancestor and checked to be the directory it was, never by its path.
constexpr size_t kHeldDirectoryLevels = 32;
constexpr size_t kNoLevel = HeldDirectories::kNoLevel;
HeldDirectories sourceLevels(kHeldDirectoryLevels), destinationLevels(kHeldDirectoryLevels);
struct OpenDirectories {
    std::string source, destination;  // the paths of the two directories, as the children's begin
    // Their levels in sourceLevels and destinationLevels (kNoLevel: that end goes by its paths),
    // and the descriptors those levels had when last reached (-1: no longer reachable).
    size_t sourceLevel = kNoLevel, destinationLevel = kNoLevel;
    int sourceFd = -1, destinationFd = -1;
    // The destination is a directory this copy made (only its owner may write in it until it is
    // filled): a name in it can only be new, so its files are not looked up before they are linked
    // (a name that appeared all the same makes the link fail, and that file is copied again the
    // careful way).
    bool fresh = false;
    // The destination has no default ACL, which would take the umask's place for new files: a new
    // file's bits are then known from the umask alone.
    bool plainModes = false;
    // The entry being copied as the listing gave it: a regular file there is opened without a
    // look first (what is opened is checked all the same).
    const char* listedName = nullptr;
    unsigned char listedType = DT_UNKNOWN;
};
OpenDirectories current;
// The umask while a directory is copied, read once for all its files.
mode_t copyUmask = 022;
// The devices of the directory being copied and of the one this copy made and holds for it
// (current.destinationFd), 0 where unknown.
struct HeldDevices {
    dev_t source = 0, destination = 0;
} heldDevices;
// The last pair of devices between which copy_file_range was refused as a whole: their later files
// go by read and write at once, without a failing call each.
struct RangeRefusal {
    dev_t source = 0, destination = 0;
} rangeRefused;
// Descriptors a copy leaves free for its files and whatever else the program opens meanwhile: a
// directory is held only below this descriptor number (read with the umask, from the limit).
constexpr int kFreeDescriptors = 16;
int descriptorCeiling = INT_MAX;

// Read at a command's outer directory, for all that it holds: the umask and the descriptor ceiling.
void ReadCopyLimits() {
    copyUmask = CurrentUmask();
    struct rlimit limit;
    descriptorCeiling = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(INT_MAX)
                            ? static_cast<int>(limit.rlim_cur) - kFreeDescriptors
                            : INT_MAX;
    sourceLevels.SetDescriptorCeiling(descriptorCeiling);
    destinationLevels.SetDescriptorCeiling(descriptorCeiling);
}

int ReachCurrent();

// A directory pair made the current one while its entries are worked on: at the end of the scope
// its descriptors close and the outer pair is current again.
class CurrentDirectories {
public:
    explicit CurrentDirectories(OpenDirectories&& here) : outer_(std::move(current)) {
        current = std::move(here);
    }
    ~CurrentDirectories() {
        if (current.sourceLevel != kNoLevel) sourceLevels.Leave();
        if (current.destinationLevel != kNoLevel) destinationLevels.Leave();
        current = std::move(outer_);
        ReachCurrent();
    }
    CurrentDirectories(const CurrentDirectories&) = delete;
    CurrentDirectories& operator=(const CurrentDirectories&) = delete;

private:
    OpenDirectories outer_;
};

// CopyRegularFile's answer when what it opened is no longer the regular file the listing showed.
constexpr int kNotAsListed = -1000;

// The name of the entry that path is in directory, or null where path is not directly in it.
const char* EntryOf(const std::string& directory, const Estring& path) {
    const size_t length = directory.size();
    if (length == 0 || static_cast<size_t>(path.Length()) <= length + 1 ||
        std::memcmp(path.Data(), directory.data(), length) != 0 || path.Data()[length] != '/')
        return nullptr;
    const char* name = path.Data() + length + 1;
    return std::strchr(name, '/') ? nullptr : name;
}

// Makes the current pair's descriptors those of its levels, reached again where they were closed
// while a subdirectory was worked on. 0, or the errno value of a level that cannot be reached (its
// descriptor is then -1: nothing is done there, and nothing by its path either).
int ReachCurrent() {
    int error = 0;
    if (current.sourceLevel != kNoLevel) {
        current.sourceFd = sourceLevels.Reach(current.sourceLevel);
        if (current.sourceFd < 0) error = errno;
    }
    if (current.destinationLevel != kNoLevel) {
        current.destinationFd = destinationLevels.Reach(current.destinationLevel);
        if (current.destinationFd < 0 && error == 0) error = errno;
    }
    return error;
}

// Enters the directory at path as the deepest level of levels: by its name in the level it was
// listed in (parent, whose path is parentPath), else by its path; a link is never followed. The
// new level, or kNoLevel with errno set.
size_t EnterLevel(HeldDirectories& levels, size_t parent, const std::string& parentPath,
                  const Estring& path) {
    const char* name =
        parent != kNoLevel && parent + 1 == levels.Depth() ? EntryOf(parentPath, path) : nullptr;
    const int error = name ? levels.Enter(name) : levels.EnterPath(path.Data(), false);
    if (error != 0) {
        errno = error;
        return kNoLevel;
    }
    return levels.Depth() - 1;
}

// Where a source or destination is found: an entry of an open directory, else its path.
struct Place {
    int directory = AT_FDCWD;
    const char* name;
};
// An entry of a directory of the walk is found relative to it (its descriptor -1 when it could not
// be reached again: then nothing is done there), never by a path through it.
Place SourcePlace(const Estring& path) {
    const char* name = current.sourceLevel != kNoLevel ? EntryOf(current.source, path) : nullptr;
    return name ? Place{current.sourceFd, name} : Place{AT_FDCWD, path.Data()};
}
Place DestinationPlace(const Estring& path) {
    const char* name = current.destinationLevel != kNoLevel ? EntryOf(current.destination, path) : nullptr;
    return name ? Place{current.destinationFd, name} : Place{AT_FDCWD, path.Data()};
}

// A destination directory of the command entered as a level of its own (never through a link that
// took its place): here's destination level and descriptor, or none where it cannot be (that end
// then goes by its paths, as a destination named through a link of the user's own does).
void EnterDestination(const Estring& path, OpenDirectories& here) {
    here.destinationLevel =
        EnterLevel(destinationLevels, current.destinationLevel, current.destination, path);
    if (here.destinationLevel != kNoLevel) here.destinationFd = destinationLevels.Deepest();
}

// Enters the source directory as a level of the walk and lists its entries through the descriptor
// they are then reached from (here's source level). 0 or errno (no level is entered then).
int ListHeld(const Estring& path, OpenDirectories& here, std::vector<DirName>& names) {
    here.sourceLevel = EnterLevel(sourceLevels, current.sourceLevel, current.source, path);
    if (here.sourceLevel == kNoLevel) return errno;
    here.sourceFd = sourceLevels.Deepest();
    int result;
    while ((result = ListDirectoryAt(here.sourceFd, names)) != 0 && sourceLevels.FreeDescriptorFor(result)) {
    }
    if (result != 0) {
        sourceLevels.Leave();
        here.sourceLevel = kNoLevel;
        here.sourceFd = -1;
    }
    return result;
}

bool InFreshDirectory(const Estring& path) {
    return current.fresh && EntryOf(current.destination, path) != nullptr;
}

// Recursion over directories stops at a fixed depth, with a message, so that no tree can exhaust
// the stack. Answers 0 to go on, else the item's result.
int RefuseTooDeep(CCopyProgress* progress, const wchar_t* directory) {
    if (nestingDepth < kMaxCopyNesting) return 0;
    return StopProgressAndMessageBox(progress, L"Too many nested directories", directory, MB_OK_CANCEL) == 27
               ? -1
               : kCopyTooDeep;
}

Estring Utf8(const wchar_t* path) {
    return Westring(path).ToUtf8();
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A move deletes its source by path: only while the path still names what was copied. One that
// leads elsewhere by now (a directory on it replaced by a link) keeps what it leads to.
bool StillTheSource(const Estring& path, const struct stat& copied) {
    struct stat now;
    const Place place = SourcePlace(path);
    return fstatat(place.directory, place.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, copied);
}

// Removes the source entry where the walk found it, while it is still what was copied.
void RemoveSource(const Estring& path, const struct stat& copied) {
    const Place place = SourcePlace(path);
    if (StillTheSource(path, copied)) unlinkat(place.directory, place.name, 0);
}

// Removes the emptied source directory where the walk found it, only while it is the one that was
// copied. 0 or the errno value.
int RemoveSourceDirectory(const Estring& path, const struct stat& copied) {
    if (const int unreachable = ReachCurrent()) return unreachable;
    const Place place = SourcePlace(path);
    struct stat now;
    if (fstatat(place.directory, place.name, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!SameFile(now, copied)) return ENOENT;  // another directory took its name: it stays
    return unlinkat(place.directory, place.name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

bool BreakRequested() {
    return BreakFlag.load() == 2;
}

// True when putting the source at the destination would destroy what it is to copy: the destination
// name (not followed) is the source itself or a hard link of it, the file a source link leads to,
// or a link that leads to the source.
bool WouldOverwriteItself(const Estring& source, const Estring& destination) {
    struct stat sourceName, destinationName, followed;
    if (lstat(source.Data(), &sourceName) != 0 || lstat(destination.Data(), &destinationName) != 0)
        return false;
    if (SameFile(sourceName, destinationName)) return true;
    if (S_ISLNK(sourceName.st_mode) && stat(source.Data(), &followed) == 0 &&
        SameFile(followed, destinationName))
        return true;
    return S_ISLNK(destinationName.st_mode) && stat(destination.Data(), &followed) == 0 &&
           SameFile(followed, sourceName);
}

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

// A rename of an entry where the copy finds its entries (relative to the directories it holds
// open): over an existing name only with replace. 0 or the errno value.
int RenameEntry(const Estring& source, const Estring& destination, bool replace) {
    const Place from = SourcePlace(source), to = DestinationPlace(destination);
    if (replace) return renameat(from.directory, from.name, to.directory, to.name) == 0 ? 0 : errno;
    struct stat existing;
    if (fstatat(to.directory, to.name, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (renameat2(from.directory, from.name, to.directory, to.name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse to replace: the look above is the test.
    return renameat(from.directory, from.name, to.directory, to.name) == 0 ? 0 : errno;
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

// Creates something at a temporary name beside the path with make(name) (0 or errno, EEXIST to try
// another name); answers 0 with the name, or the error.
template <class Make>
int MakeBeside(const Estring& path, Estring& temporary, Make make) {
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = SiblingTempName(path, Random());
        int error = make(temporary);
        if (error != EEXIST) return error;
    }
    return EEXIST;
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

// After every entry of a moved directory went, a descript.ion that describes nothing any more may
// be all that is left; true when it was removed.
bool RemoveLeftOverDescriptions(const Westring& directory) {
    std::vector<DirName> names;
    if (ListDirectory(directory.ToUtf8(), names) != 0 || names.size() != 1 || names[0].name != "descript.ion")
        return false;
    Estring file = (directory + L"/descript.ion").ToUtf8();
    struct stat status;
    return lstat(file.Data(), &status) == 0 && S_ISREG(status.st_mode) && unlink(file.Data()) == 0;
}

// Reads the source into the destination; 0, -1 (Break or Esc), 5 (a read error the user skipped) or
// the errno value. A file copied together with others (together: their crew) asks nothing: a read
// error ends it at once, and the crew's stop takes the place of Esc.
int CopyDataSteps(int in, int out, CCopyProgress* progress, const wchar_t* source, const struct stat& status,
                  bool newFile, CopyStepState& state, const WorkCrew* together = nullptr) {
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

// Opens the new file for a copy of the source (status) beside the entry name of the open directory,
// with the source's permission bits at once (set-id bits only later, where the owner allows). In
// a directory without a default ACL (plainModes) the umask read for the copy tells the new file's
// bits. 0 or errno.
int CreateCopyIn(FileBeside& beside, int directory, const char* name, const struct stat& status,
                 bool plainModes) {
    if (plainModes) beside.AssumeUmask(copyUmask);
    return beside.Create(directory, name, status.st_mode & 01777, nullptr, true);
}

// The copy (open as out) takes the source's modification time and, where its owner allows, the
// set-id bits; false when either failed.
bool GiveCopyItsAttributes(int out, const struct stat& status) {
    struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    struct stat copy = status;  // the owner only matters for set-id bits
    bool attributesSet = futimens(out, times) == 0;
    if (HasSetIdBits(status) && (fstat(out, &copy) != 0 || fchmod(out, CopyMode(status, copy)) != 0))
        attributesSet = false;
    return attributesSet;
}

int CopyLink(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
             bool move) {
    std::string target;
    int error = ReadLink(source, target);
    if (error != 0) return error;
    if (symlink(target.c_str(), destination.Data()) == 0) {
        if (move) RemoveSource(source, status);
        return 0;
    }
    error = errno;
    if (error == EEXIST && WouldOverwriteItself(source, destination)) return kCopyOntoItself;
    if (error != EEXIST || !overwrite) return error;
    struct stat existing;
    if (stat(destination.Data(), &existing) == 0 && S_ISDIR(existing.st_mode)) return EACCES;
    Estring temporary;
    error = MakeBeside(destination, temporary, [&](const Estring& name) {
        return symlink(target.c_str(), name.Data()) == 0 ? 0 : errno;
    });
    if (error != 0) return error;
    if (rename(temporary.Data(), destination.Data()) != 0) {
        error = errno;
        unlink(temporary.Data());
        return error;
    }
    if (move) RemoveSource(source, status);
    return 0;
}

// FIFOs, devices and sockets are made anew, never opened: a FIFO without a writer would hang.
int CopySpecial(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
                bool move) {
    auto make = [&](const Estring& name) {
        int result = S_ISFIFO(status.st_mode) ? mkfifo(name.Data(), status.st_mode & 07777)
                                              : mknod(name.Data(), status.st_mode, status.st_rdev);
        return result == 0 ? 0 : errno;
    };
    struct stat existing;
    bool exists = lstat(destination.Data(), &existing) == 0;
    if (exists && WouldOverwriteItself(source, destination)) return kCopyOntoItself;
    if (exists && !overwrite) return EEXIST;
    if (exists && S_ISDIR(existing.st_mode)) return EACCES;
    int error;
    if (!exists) {
        error = make(destination);
    } else {
        Estring temporary;
        error = MakeBeside(destination, temporary, make);
        if (error == 0 && rename(temporary.Data(), destination.Data()) != 0) {
            error = errno;
            unlink(temporary.Data());
        }
    }
    if (error == 0 && move) RemoveSource(source, status);
    return error;
}

int CopyRegularFile(const wchar_t* sourcePath, const wchar_t* destinationPath, const Estring& source,
                    const Estring& destination, bool overwrite, bool move, CCopyProgress* progress,
                    StdFile* descriptions, bool mayExist = true, bool listed = false) {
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
        special = targetExists && (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode) ||
                                   S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode));
        if (special) {
            out = open(destination.Data(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (out >= 0) fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
        } else if (!overwrite) {
            close(in);
            return EEXIST;
        } else if (targetExists && S_ISDIR(target.st_mode)) {
            close(in);
            return EACCES;
        } else {
            replacing = true;
        }
    }
    if (!special) {
        const Place to = mayExist ? Place{AT_FDCWD, destination.Data()} : DestinationPlace(destination);
        const int error = to.directory != AT_FDCWD
                              ? CreateCopyIn(beside, to.directory, to.name, status, current.plainModes)
                              : beside.Create(destination, status.st_mode & 01777);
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
    close(in);
    if (result == 0 && !special) {
        const bool attributesSet = GiveCopyItsAttributes(out, status);
        // Closed and checked, then named: a name that appeared meanwhile stays (EEXIST). Not synced,
        // as cp does not: a sync per file makes copying many small files ten times slower.
        result = beside.Publish(replacing, false);
        if (result == EEXIST && !nameExists && !mayExist)
            return CopyRegularFile(sourcePath, destinationPath, source, destination, overwrite, move,
                                   progress, descriptions, true);
        if (result == 0 && !attributesSet) WarnAttributes(progress, destinationPath);
    }
    if (special && close(out) != 0 && result == 0) result = errno;
    if (result != 0) return result;  // the unpublished copy goes with it
    if (move) {
        if (!StillTheSource(source, status)) {
            // What the copy read is no longer at the source's path: it stays where it went, and
            // so does what the path leads to now; the new copy goes again (unless it replaced a
            // destination, which is gone).
            if (!replacing) unlink(destination.Data());
            return ENOENT;
        }
        // The source's line goes with the source (DeleteOneFile takes it out).
        CopyDescription(sourcePath, destinationPath, descriptions);
        int deleted = DeleteOneFileAt(from.directory, from.name, sourcePath, 3, progress);
        if (deleted < 0) {
            // The source stays, so a new copy goes again; one that replaced a destination stays, as
            // the old destination is gone.
            if (!replacing) {
                unlink(destination.Data());
                RemoveDescription(destinationPath, nullptr);
            }
            return deleted;
        }
        return 0;
    }
    CopyDescription(sourcePath, destinationPath, descriptions);
    return 0;
}

void PrepareCopyWindow(CCopyProgress* progress, const char* title, const wchar_t* source,
                       const wchar_t* destination, int n, int total, bool move);

// The small regular files of a directory that the copy made are copied several at once: a copy of
// many small files on a fast disk is bound by the processor time of its system calls, which a few
// threads share out. Each file is copied as CopyRegularFile copies one into such a directory
// (written beside, then linked as a new name, never replacing anything), but nothing is asked: a
// file that fails, or is not what the listing said (a larger file, another kind of entry, a name
// that appeared meanwhile), is left to the one-by-one copy that follows, which asks.
constexpr size_t kFewestTogether = 16;       // fewer regular files of a directory go one by one
constexpr off_t kLargestTogether = 1 << 20;  // larger ones go one by one, with Esc between their steps
constexpr int kMostHelpers = 3;              // beside the logic thread: more gained nothing on ext4

// The crew of the outermost directory being copied, for its whole tree; null outside one (moves
// go one by one).
WorkCrew* copyCrew = nullptr;

class CopyCrewScope {
public:
    explicit CopyCrewScope(bool move) {
        if (copyCrew || move) return;
        const int helpers = HelperThreadsFor(kMostHelpers);
        if (helpers == 0) return;  // one processor: nothing to share out
        own_.reset(new WorkCrew(helpers));
        copyCrew = own_.get();
    }
    ~CopyCrewScope() {
        if (own_) copyCrew = nullptr;
    }
    CopyCrewScope(const CopyCrewScope&) = delete;
    CopyCrewScope& operator=(const CopyCrewScope&) = delete;

private:
    std::unique_ptr<WorkCrew> own_;
};

struct FileTogether {
    const char* name;  // in the listed directory, and the copy's name
    size_t index;      // in the listing
    bool copied = false;
    bool attributesSet = true;
    int rangeRefusal = 0;
};

// What the files of one run share: read by every thread of the crew, written by none.
struct TogetherRun {
    int sourceFd, destinationFd;
    bool plainModes, useRange;
    CCopyProgress* progress;
    const WorkCrew* crew;
};

void CopyFileTogether(const TogetherRun& run, FileTogether& file) {
    int in;
    do in = openat(run.sourceFd, file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    if (in < 0) return;
    struct stat status;
    FileBeside beside;
    if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kLargestTogether ||
        CreateCopyIn(beside, run.destinationFd, file.name, status, run.plainModes) != 0) {
        close(in);
        return;
    }
    CopyStepState state;
    state.useRange = state.sparse.useRange = run.useRange;
    const int result =
        CopyDataSteps(in, beside.Descriptor(), nullptr, nullptr, status, true, state, run.crew);
    close(in);
    file.rangeRefusal = state.rangeRefusal;
    if (result != 0) return;  // the unpublished copy goes with beside
    file.attributesSet = GiveCopyItsAttributes(beside.Descriptor(), status);
    if (beside.Publish(false, false) != 0) return;
    file.copied = true;
    if (run.progress) {
        run.progress->done += static_cast<uint64_t>(status.st_size);
        run.progress->redraw = true;
    }
}

// Copies the small regular files of the current directory pair (listed as names, at the paths
// source and destination) together, where there are enough of them; copied[i] tells which entries
// are done. False when Esc or Break stopped it.
bool CopyFilesTogether(const std::vector<DirName>& names, const Westring& source, const Westring& destination,
                       CCopyProgress* progress, std::vector<bool>& copied) {
    if (!copyCrew || current.sourceFd < 0 || current.destinationFd < 0) return true;
    std::vector<FileTogether> files;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].type == DT_REG && names[i].name != "descript.ion")
            files.push_back(FileTogether{names[i].name.c_str(), i});
    if (files.size() < kFewestTogether) return true;
    const bool refused = heldDevices.destination != 0 && rangeRefused.source == heldDevices.source &&
                         rangeRefused.destination == heldDevices.destination;
    const TogetherRun run{current.sourceFd, current.destinationFd, current.plainModes, !refused, progress,
                          copyCrew};
    std::atomic<size_t> finished{0};
    auto shown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool whole = copyCrew->Run(
        files.size(),
        [&](size_t i) {
            CopyFileTogether(run, files[i]);
            finished++;
        },
        [&] {
            if (BreakRequested() || EscPressed()) return false;
            // The window names one of the files under way, as often as it is drawn.
            const auto now = std::chrono::steady_clock::now();
            if (progress && now - shown >= std::chrono::milliseconds(100)) {
                shown = now;
                const Westring name(files[std::min(finished.load(), files.size() - 1)].name);
                PrepareCopyWindow(progress, "Copying", (source + L"/" + name).Data(),
                                  (destination + L"/" + name).Data(), 1, 1, false);
                progress->Start();  // again, where a wider window had to be made
            }
            return true;
        });
    copied.assign(names.size(), false);
    for (const FileTogether& file : files) {
        if (file.rangeRefusal != 0 && heldDevices.destination != 0)
            rangeRefused = {heldDevices.source, heldDevices.destination};
        if (!file.copied) continue;
        copied[file.index] = true;
        if (!file.attributesSet) WarnAttributes(progress, (destination + L"/" + Westring(file.name)).Data());
    }
    return whole;
}

// A directory the copy makes is filled at kFillingMode (no one but its owner may put anything in it
// meanwhile) unless its final mode allows that too, and takes the source's mode when it is filled.
// Under its name it has, from the first moment, either its final mode or a mark that only this
// program writes (an attribute naming the very directory): a copy killed while filling it leaves
// the mark, and a later copy or move that merges into the directory gives it the source's mode. A
// directory the user made never carries the mark, so a merge never changes its mode.
constexpr mode_t kFillingMode = 0700;
constexpr char kFillingAttribute[] = "user.yorvane.filling";

std::string FillingMark(const struct stat& directory) {
    return "yv-filling " + std::to_string(static_cast<unsigned long long>(directory.st_ino));
}

// The final mode may be the directory's while it is filled: its owner may fill it and no one else
// may write in it (nor do set-id or sticky bits ask for the owner the copy turns out to have).
bool FillableAsFinal(mode_t mode) {
    return (mode & 0700) == 0700 && (mode & 07022) == 0;
}

// True when the directory that `at` is in has no default ACL (which would take the umask's place).
bool PlainModesAround(const Place& at) {
    if (at.directory != AT_FDCWD) return at.directory == current.destinationFd && current.plainModes;
    const char* slash = std::strrchr(at.name, '/');
    const std::string parent = slash ? std::string(at.name, static_cast<size_t>(slash - at.name)) : ".";
    return lgetxattr(parent.empty() ? "/" : parent.c_str(), "system.posix_acl_default", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == EOPNOTSUPP);
}

struct DirectoryToFill {
    int fd = -1;  // the caller's to close; -1 where the directory could not be opened
    struct stat status;
    bool known = false;  // status was read
    bool final = false;  // has its final mode already
};

// Gives the new directory (open as fd) its final mode where that may be its mode while it is
// filled, else the filling mark (where the file system keeps no attributes it stays unmarked).
void PrepareToFill(const struct stat& source, DirectoryToFill& made) {
    const mode_t mode = CopyMode(source, made.status);
    if (FillableAsFinal(mode)) {
        made.final = (made.status.st_mode & 07777) == mode || fchmod(made.fd, mode) == 0;
        if (made.final) return;
    }
    const std::string mark = FillingMark(made.status);
    fsetxattr(made.fd, kFillingAttribute, mark.data(), mark.size(), 0);
}

// Makes the destination directory of a source directory. One whose final mode may be its mode
// while it is filled and comes out whole from mkdir is made under its name; any other is made
// beside it, given its final mode or the mark there, and then renamed into place. 0 with the
// directory open, EEXIST when the name is taken, or the errno value.
int MakeDirectoryToFill(const Place& to, const struct stat& source, DirectoryToFill& made) {
    const mode_t mode = source.st_mode & 07777;
    auto openMade = [&](const char* name) {
        made.fd = openat(to.directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made.known = made.fd >= 0 && fstat(made.fd, &made.status) == 0;
        return made.known;
    };
    if (FillableAsFinal(mode) && (mode & copyUmask) == 0 && PlainModesAround(to)) {
        if (mkdirat(to.directory, to.name, mode) != 0) return errno;
        // Whole from mkdir; only a set-group-id bit taken from the parent goes again.
        made.final = true;
        if (openMade(to.name) && (made.status.st_mode & 07777) != mode) fchmod(made.fd, mode);
        return 0;
    }
    Estring beside;
    int error = MakeBeside(Estring(to.name), beside, [&](const Estring& name) {
        return mkdirat(to.directory, name.Data(), kFillingMode) == 0 ? 0 : errno;
    });
    if (error != 0) return error;
    if (openMade(beside.Data())) {
        PrepareToFill(source, made);
        if (renameat2(to.directory, beside.Data(), to.directory, to.name, RENAME_NOREPLACE) == 0) return 0;
    }
    error = errno;
    unlinkat(to.directory, beside.Data(), AT_REMOVEDIR);
    if (made.fd >= 0) close(made.fd);
    made = DirectoryToFill();
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    // No rename that refuses to replace: made under its name, and marked a moment later.
    if (mkdirat(to.directory, to.name, kFillingMode) != 0) return errno;
    if (openMade(to.name)) PrepareToFill(source, made);
    return 0;
}

// The filled directory's final mode (then its mark goes); false when the mode could not be set.
bool FinishFilling(int fd, const struct stat& source) {
    struct stat made;
    if (fstat(fd, &made) != 0 || fchmod(fd, CopyMode(source, made)) != 0) return false;
    fremovexattr(fd, kFillingAttribute);
    return true;
}

// A directory that a copy made and left unfinished (marked, still at the filling mode) and that a
// copy or move has now merged into takes the source's mode.
void FinishLeftUnfinished(const Place& at, const struct stat& source) {
    const int fd = openat(at.directory, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) == 0 && (status.st_mode & 07777) == kFillingMode) {
        const std::string expected = FillingMark(status);
        std::string value(expected.size() + 1, '\0');
        if (fgetxattr(fd, kFillingAttribute, &value[0], value.size()) ==
                static_cast<ssize_t>(expected.size()) &&
            value.compare(0, expected.size(), expected) == 0)
            FinishFilling(fd, source);
    }
    close(fd);
}

int CopyDirectory(const wchar_t* sourcePath, const wchar_t* destinationPath, const struct stat& status,
                  bool move, CCopyProgress* progress, StdFile* descriptions, int flags) {
    Westring source(sourcePath), destination(destinationPath);
    // A directory met inside one this copy made has canonical paths already (a listed name below
    // canonical ones), and its destination is new, so not inside it: the look is made for the
    // outer ones only.
    if (!InFreshDirectory(Utf8(destinationPath))) {
        if (CanonicalisePath(source, nullptr) != 0) {
            StopProgressAndMessageBox(progress, L"Invalid Path", sourcePath, MB_OK);
            return -1;
        }
        if (CanonicalisePath(destination, nullptr) != 0) {
            StopProgressAndMessageBox(progress, L"Invalid Path", destinationPath, MB_OK);
            return -1;
        }
        if (IsCopyIntoItself(source.Data(), destination.Data())) {
            StopProgressAndMessageBox(progress, L"Directory cannot be copied into itself", source.Data(),
                                      MB_OK);
            return -1;
        }
    }
    if (int refused = RefuseTooDeep(progress, source.Data())) return refused;
    Estring sourceBytes = source.ToUtf8(), destinationBytes = destination.ToUtf8();
    bool created = false;
    const Place to = DestinationPlace(destinationBytes);
    if (copyDepth == 0) ReadCopyLimits();
    DirectoryToFill made;
    const int making = MakeDirectoryToFill(to, status, made);
    if (making == 0) {
        created = true;
        CopyDescription(sourcePath, destinationPath, descriptions);
    } else {
        int error = making;
        struct stat existing;
        if (stat(destinationBytes.Data(), &existing) != 0) return error;
        if (!S_ISDIR(existing.st_mode)) return kCopyDirectoryOntoFile;
        if ((flags & kCopyNamedByCommand) && !MergeAllDirs) {
            int answer = StopProgressAndMessageBox(progress, L"Directory already exists, merge with source?",
                                                   destination.Data(), MB_OVERWRITE);
            if (answer == 27) return -1;
            if (answer == 'a')
                MergeAllDirs = true;
            else if (answer != 'y')
                return kCopyMergeSkipped;
            if (progress) progress->Start();
        }
    }

    StdFile localDescriptions;
    OpenDescriptionFile((source + L"/x").Data(), nullptr, &localDescriptions, false, false);
    std::vector<DirName> names;
    OpenDirectories here;
    here.source = sourceBytes.Data();
    here.destination = destinationBytes.Data();
    here.fresh = created;
    // A copy or a move lists the directory through the descriptor its entries are then opened,
    // renamed and deleted from: not through a link that took the directory's place since it was
    // looked at, at any depth. A move deletes only what is still what it copied (StillTheSource).
    int result = ListHeld(sourceBytes, here, names);
    if (made.fd >= 0) close(made.fd);
    if (created) EnterDestination(destinationBytes, here);
    if (here.destinationFd >= 0) {
        here.plainModes = fgetxattr(here.destinationFd, "system.posix_acl_default", nullptr, 0) < 0 &&
                          (errno == ENODATA || errno == EOPNOTSUPP);
    }
    const HeldDevices outerDevices = heldDevices;
    heldDevices = {status.st_dev, here.destinationFd >= 0 && made.known ? made.status.st_dev : 0};
    int skipped = 0;
    {
        const CopyCrewScope crew(move);
        CurrentDirectories scope(std::move(here));
        copyDepth++;
        nestingDepth++;
        std::vector<bool> copiedTogether;
        if (result == 0 && created && !move && !CopyLowerCase &&
            !CopyFilesTogether(names, source, destination, progress, copiedTogether))
            result = -1;
        for (size_t i = 0; result == 0 && i < names.size(); i++) {
            if (!copiedTogether.empty() && copiedTogether[i]) {
                if (localDescriptions.IsOpen()) {
                    const Westring name(names[i].name.c_str());
                    CopyDescription((source + L"/" + name).Data(), (destination + L"/" + name).Data(),
                                    &localDescriptions);
                }
                continue;
            }
            // A level closed while a subdirectory was copied is reached again, or the rest of this
            // directory is reported as unreachable.
            if (const int unreachable = ReachCurrent()) {
                int code = unreachable, done = 1;
                if (progress) progress->Stop();
                FileErrorBox(&code, &done, source.Data(), nullptr);
                result = code == -1 ? -1 : unreachable;
                break;
            }
            Westring name(names[i].name.c_str());
            Westring childSource = source + L"/" + name;
            if (CopyLowerCase) {
                unsigned char type = names[i].type;
                struct stat child;
                if (type == DT_UNKNOWN && lstat(childSource.ToUtf8().Data(), &child) == 0 &&
                    S_ISDIR(child.st_mode))
                    type = DT_DIR;
                if (type != DT_DIR) {
                    name = name.ToLower();
                    childSource = source + L"/" + name;
                }
            }
            // Only the exact name is the description file (its lines travel with the entries they
            // describe); other spellings are ordinary files, except where the file system is shown
            // in lower case.
            if (std::wcscmp(name.Data(), L"descript.ion") == 0) continue;
            Westring childDestination = destination + L"/" + name;
            current.listedName = names[i].name.c_str();
            current.listedType = names[i].type;
            int child = move ? MoveOneItem(childSource.Data(), childDestination.Data(), 1, 1, progress,
                                           &localDescriptions)
                             : CopyOneItem(childSource.Data(), childDestination.Data(), 1, 1, progress,
                                           &localDescriptions);
            current.listedName = nullptr;
            current.listedType = DT_UNKNOWN;
            if (child > 0)
                skipped++;
            else if (child < 0)
                result = child;
            if (result == 0 && (BreakRequested() || EscPressed())) result = -1;
        }
        copyDepth--;
        nestingDepth--;
        // The outer level's descriptor may have been closed and reached again meanwhile: this
        // directory is found as its own level, else by its path, never through the old place.
        ReachCurrent();
        if (created && !made.final) {
            bool set = false;
            if (current.destinationFd >= 0) {
                set = FinishFilling(current.destinationFd, status);
            } else if (const int fd = open(destinationBytes.Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                       fd >= 0) {
                set = FinishFilling(fd, status);
                close(fd);
            }
            if (!set) WarnAttributes(progress, destinationPath);
        } else if (!created) {
            FinishLeftUnfinished(Place{AT_FDCWD, destinationBytes.Data()}, status);
        }
    }
    heldDevices = outerDevices;
    localDescriptions.Close();
    if (move && result == 0 && skipped > 0) result = kCopyPartlyMoved;
    if (move && result == 0) {
        // Only what is now empty goes: whatever was skipped or failed stays where it was.
        for (;;) {
            int error = RemoveSourceDirectory(sourceBytes, status);
            if (error == 0) {
                RemoveDescription(sourcePath, descriptions);
                break;
            }
            if (error == ENOTEMPTY && RemoveLeftOverDescriptions(source)) continue;
            int code = error, done = 1;
            if (progress) progress->Stop();
            FileErrorBox(&code, &done, source.Data(), nullptr);
            if (code == -1) return -1;
            if (done) return error;
        }
    }
    return result;
}

}  // namespace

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
        if (w < 0) return -errno;
        if (w == 0) return -ENOSPC;
        written += w;
    }
    return n;
}

bool IsCopyIntoItself(const wchar_t* canonicalSource, const wchar_t* canonicalDestination) {
    size_t sourceLength = std::wcslen(canonicalSource);
    if (std::wcsncmp(canonicalSource, canonicalDestination, sourceLength) == 0 &&
        (canonicalDestination[sourceLength] == 0 || canonicalDestination[sourceLength] == L'/' ||
         (sourceLength > 0 && canonicalSource[sourceLength - 1] == L'/')))
        return true;
    struct stat source;
    if (stat(Utf8(canonicalSource).Data(), &source) != 0) return false;
    // The deepest existing ancestor of the destination, with its links resolved; then each of its
    // ancestors in turn, compared by device and inode.
    Westring probe(canonicalDestination);
    Estring resolved;
    while (probe.Length() > 0 && (resolved = RealPath(probe.ToUtf8())).Length() == 0) {
        int slash = probe.FindLast(L'/');
        probe = slash > 0 ? probe.Left(slash) : Westring(slash == 0 && probe.Length() > 1 ? "/" : "");
    }
    if (resolved.Length() == 0) return false;
    std::string path(resolved.Data());
    for (;;) {
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && SameFile(status, source)) return true;
        size_t slash = path.rfind('/');
        if (path == "/" || slash == std::string::npos) return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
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

int StopProgressAndMessageBox(CCopyProgress* progress, const Westring& text, const wchar_t* second,
                              char style) {
    if (progress) progress->Stop();
    if (FileOpsMessageBox) return FileOpsMessageBox(text, second, style);
    if (Console == nullptr) return KEYCODE_ESC;
    return ShowMessageBox(text, second, style);
}

void FileErrorBox(int* code, int* done, const wchar_t* path, const wchar_t* second) {
    Westring text;
    const wchar_t* shown = path;
    char style = MB_RETRY_SKIP;
    switch (*code) {
        case ENOTDIR:
            text = L"Path not found";
            if (second) shown = second;
            style = MB_OK_CANCEL;
            break;
        case ENAMETOOLONG:
            text = L"Name too long";
            if (second) shown = second;
            style = MB_OK_CANCEL;
            break;
        case ENOENT:
            text = L"File not found";
            style = MB_OK_CANCEL;
            break;
        case EIO:
            text = L"Error reading disk";
            break;
        case EACCES:
            text = L"Access Denied";
            break;
        case ENOSPC:
            text = L"No room for";
            break;
        case EROFS:
            text = L"Disk write protected, cannot write";
            break;
        case 0x40000002:
            text = L"Drive not ready";
            break;
        default:
            text = ErrorText(*code);
            break;
    }
    int answer = StopProgressAndMessageBox(nullptr, text, shown, style);
    *done = answer == 'r' ? 0 : 1;
    if (answer == KEYCODE_ESC) *code = -1;
}

void ResetBatchAnswers() {
    OverwriteMode = 0;
    OpenFileAnswer = 0;
    MergeAllDirs = false;
    ReadOnlyAnswer = 0;
    DeleteTreeAll = false;
    attributeWarningShown = false;
}

namespace {

// Shows the item in the shared window, made anew when the texts need more room than it has.
void PrepareCopyWindow(CCopyProgress* progress, const char* title, const wchar_t* source,
                       const wchar_t* destination, int n, int total, bool move) {
    const int room = ScreenColumns - 10 > 10 ? ScreenColumns - 10 : 10;
    Westring shownSource(source), shownDestination(destination);
    if (move) {
        if (shownSource.Length() > room) shownSource = shownSource.Right(room);
        if (shownDestination.Length() > room) shownDestination = shownDestination.Right(room);
    } else {
        ShortenPath(shownSource, room);
        ShortenPath(shownDestination, room);
    }
    char count[40];
    std::snprintf(count, sizeof count, "(%d of %d)", n, total);
    int w = move ? 35 : 39;
    if (shownSource.Length() > w) w = shownSource.Length();
    if (shownDestination.Length() > w) w = shownDestination.Length();
    if (static_cast<int>(std::strlen(count)) > w) w = static_cast<int>(std::strlen(count));
    w = w + (w & 1) + 2;
    if (Console != nullptr && (!CopyWindow || w > CopyWindow->ClientWidth())) {
        if (progress) progress->Stop();
        ConsoleLockGuard lock;
        delete CopyWindow;
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        CopyWindow = new Win(-1, -4, w + 2, 9, colour, colour, false);
        CopyWindow->WriteTextCentred8(0, title, colour);
        CopyWindow->WriteTextCentred8(2, "to", colour);
        if (progress) {
            progress->barLength = progress->barWidth = -1;
            progress->lastStatus = Westring();
            for (Westring& row : progress->lastRows) row = Westring();
        }
    }
    if (progress) {
        progress->window = CopyWindow;
        progress->SetTexts(shownSource, shownDestination, total > 1 ? Estring(count) : Estring());
        progress->redraw = true;
    }
}

struct PathState {
    bool exists = false;
    bool directory = false;  // after following a link
};
PathState LookUp(const wchar_t* path) {
    PathState state;
    Estring bytes = Utf8(path);
    struct stat status;
    state.exists = lstat(bytes.Data(), &status) == 0;
    if (state.exists && S_ISLNK(status.st_mode)) {
        struct stat target;
        state.directory = stat(bytes.Data(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
        state.directory = state.exists && S_ISDIR(status.st_mode);
    }
    return state;
}

// The questions every item may end in: Retry to try the item again, Done with its result settled,
// Unsettled where the caller's own questions follow.
enum class Settle { Retry, Done, Unsettled };
Settle SettleOpenForWriting(int& code, const wchar_t* source, int& flags) {
    if (OpenFileAnswer == -1) return Settle::Done;
    int answer =
        StopProgressAndMessageBox(nullptr, L"File is open for writing, copy anyway?", source, MB_OVERWRITE);
    if (answer == 27)
        code = -1;
    else if (answer == 'y' || answer == 'a') {
        if (answer == 'a') OpenFileAnswer = 1;
        flags |= kCopyAllowOpenForWriting;
        return Settle::Retry;
    } else if (answer == 'e')
        OpenFileAnswer = -1;
    return Settle::Done;
}

int OntoItselfBox(const wchar_t* source) {
    return StopProgressAndMessageBox(nullptr, L"File cannot overwrite itself", source, MB_OK_CANCEL) == 27
               ? -1
               : EEXIST;
}

int DirectoryOntoFileBox(const wchar_t* destination) {
    return StopProgressAndMessageBox(nullptr, L"A directory cannot replace a file", destination,
                                     MB_OK_CANCEL) == 27
               ? -1
               : EEXIST;
}

// An existing file is replaced only as the delete command would remove it: one the user may not
// write, in a directory the user may write, first brings "File is Read Only, Delete anyway?" (or
// its batch answer). 1 to go on, 0 to keep it, -1 cancelled.
int ConfirmReplacingReadOnly(const wchar_t* source, const wchar_t* destination) {
    Estring sourceBytes = Utf8(source), name = Utf8(destination);
    struct stat sourceStatus, status;
    if (lstat(sourceBytes.Data(), &sourceStatus) != 0 || S_ISDIR(sourceStatus.st_mode)) return 1;
    if (lstat(name.Data(), &status) != 0 || !S_ISREG(status.st_mode)) return 1;
    if (access(name.Data(), W_OK) == 0 || errno != EACCES) return 1;
    const char* slash = std::strrchr(name.Data(), '/');
    std::string parent = slash ? std::string(name.Data(), static_cast<size_t>(slash - name.Data())) : ".";
    if (access(parent.empty() ? "/" : parent.c_str(), W_OK) != 0) return 1;  // the replace itself is denied
    if (WouldOverwriteItself(sourceBytes, name)) return 1;                   // refused by the copy itself
    for (;;) {
        const int go = ConfirmReadOnlyFile(destination);
        if (go != 2) return go;
    }
}

// The question for a file that stands at the destination, unless a batch answer gives it: Retry
// to overwrite (or, with If Older chosen, to compare the times first), Done with the item's result.
Settle SettleExisting(const wchar_t* destination, int style, int code, bool& overwrite, int& result) {
    const int answer =
        OverwriteMode == 1 ? 'y'
        : OverwriteMode == 2
            ? 's'
            : StopProgressAndMessageBox(nullptr, L"File already exists, Overwrite?", destination, style);
    if (answer == 'y' || answer == 'a') {
        if (answer == 'a') OverwriteMode = 1;
        overwrite = true;
        return Settle::Retry;
    }
    if (answer == 'd') {
        OverwriteMode = 3;
        return Settle::Retry;
    }
    if (answer == 27) {
        result = -1;
        return Settle::Done;
    }
    if (answer == 'e') OverwriteMode = 2;
    result = code;
    return Settle::Done;
}

// The failures that a copy and a move settle alike: a damaged read, a partial merge, a cancel, a file
// open for writing, an item onto itself and a directory onto a file. Done sets the item's result.
Settle SettleCommonFailure(int& code, const wchar_t* source, const wchar_t* destination, int& flags,
                           int& result) {
    if (code == EIO || code == kCopyMergeSkipped || code == kCopyPartlyMoved || code == kCopyTooDeep) {
        result = code;
        return Settle::Done;
    }
    if (code < 0) {
        result = -1;
        return Settle::Done;
    }
    if (code == kCopyOpenForWriting) {
        if (SettleOpenForWriting(code, source, flags) == Settle::Retry) return Settle::Retry;
        result = code;
        return Settle::Done;
    }
    if (code == kCopyOntoItself) {
        result = OntoItselfBox(source);
        return Settle::Done;
    }
    if (code == kCopyDirectoryOntoFile) {
        result = DirectoryOntoFileBox(destination);
        return Settle::Done;
    }
    return Settle::Unsettled;
}

}  // namespace

int CopyOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions) {
    int flags = OpenFileAnswer == 1 ? kCopyAllowOpenForWriting : 0;
    if (copyDepth == 0) flags |= kCopyNamedByCommand;
    BreakFlagScope breakScope;
    PrepareCopyWindow(progress, "Copying", source, destination, n, total, false);
    // Only the If Older test needs the destination before the first attempt.
    PathState target = OverwriteMode == 3 ? LookUp(destination) : PathState();
    bool overwrite = OverwriteMode == 1;
    bool readOnlySettled = false;
    int result = 0;
    for (;;) {
        if (target.exists && !target.directory && !overwrite && OverwriteMode == 3) {
            TimeStamp sourceTime, destinationTime;
            if (GetPathTime(source, sourceTime) == 0 && GetPathTime(destination, destinationTime) == 0) {
                if (!(destinationTime < sourceTime)) {
                    result = 0;  // the destination is as new: kept, and counted as done
                    break;
                }
                overwrite = true;
            }
        }
        if (overwrite && !readOnlySettled) {
            readOnlySettled = true;
            const int go = ConfirmReplacingReadOnly(source, destination);
            if (go <= 0) {
                result = go < 0 ? -1 : 1;  // kept: skipped, as when the delete is refused
                break;
            }
        }
        if (progress) {
            progress->window = CopyWindow;
            progress->Start();
        }
        int code = CopyFileSystemObject(source, destination, overwrite, false, progress, descriptions, flags);
        if (code == 0) {
            result = 0;
            break;
        }
        if (progress) progress->Stop();
        const Settle settled = SettleCommonFailure(code, source, destination, flags, result);
        if (settled == Settle::Retry) continue;
        if (settled == Settle::Done) break;
        target = LookUp(destination);
        // A file onto a directory of its name: the "Access Denied" box, with Retry, Skip and Cancel.
        if (code == EEXIST && target.directory) code = EACCES;
        if ((code == EEXIST || code == EACCES) && target.exists && !target.directory && !overwrite) {
            if (SettleExisting(destination, MB_OVERWRITE_OLDER, code, overwrite, result) == Settle::Retry)
                continue;
            break;
        }
        int done = 1;
        FileErrorBox(&code, &done, source, destination);
        if (!done) continue;
        result = code;
        break;
    }
    return result;
}

namespace {

// True when the directory would move into itself or its own subtree; the source's canonical form
// for the message.
bool MovesIntoItself(const wchar_t* source, const wchar_t* destination, Westring& canonicalSource) {
    canonicalSource = source;
    Westring canonicalDestination(destination);
    if (CanonicalisePath(canonicalSource, nullptr) != 0 ||
        CanonicalisePath(canonicalDestination, nullptr) != 0)
        return false;
    return IsCopyIntoItself(canonicalSource.Data(), canonicalDestination.Data());
}

// Moves the contents of a directory into an existing one, then removes the emptied source.
int MergeMove(const wchar_t* source, const wchar_t* destination, const struct stat& sourceStatus,
              CCopyProgress* progress) {
    Westring sourcePath(source), destinationPath(destination);
    StdFile localDescriptions;
    OpenDescriptionFile((sourcePath + L"/x").Data(), nullptr, &localDescriptions, false, false);
    std::vector<DirName> names;
    if (int refused = RefuseTooDeep(progress, source)) return refused;
    if (copyDepth == 0 && nestingDepth == 0) ReadCopyLimits();
    // Listed and renamed from through descriptors, as a copy is: not through a link that took the
    // directory's place meanwhile.
    const Estring sourceBytes = sourcePath.ToUtf8(), destinationBytes = destinationPath.ToUtf8();
    OpenDirectories here;
    here.source = sourceBytes.Data();
    here.destination = destinationBytes.Data();
    const int error = ListHeld(sourceBytes, here, names);
    if (error != 0) return error;
    // A destination named through a link of the user's own stays a path.
    EnterDestination(destinationBytes, here);
    struct stat listed;
    if (fstat(here.sourceFd, &listed) != 0) listed.st_ino = 0;
    int skipped = 0;
    {
        CurrentDirectories scope(std::move(here));
        nestingDepth++;
        for (const DirName& entry : names) {
            Westring name(entry.name.c_str());
            if (std::wcscmp(name.Data(), L"descript.ion") == 0) continue;
            if (const int unreachable = ReachCurrent()) {
                nestingDepth--;
                int code = unreachable, done = 1;
                if (progress) progress->Stop();
                FileErrorBox(&code, &done, source, nullptr);
                return code == -1 ? -1 : unreachable;
            }
            int child = MoveOneItem((sourcePath + L"/" + name).Data(), (destinationPath + L"/" + name).Data(),
                                    1, 1, progress, &localDescriptions);
            if (child < 0) {
                nestingDepth--;
                return -1;
            }
            if (child > 0) skipped++;
        }
        nestingDepth--;
    }
    FinishLeftUnfinished(DestinationPlace(destinationBytes), sourceStatus);
    localDescriptions.Close();
    for (;;) {
        int code = RemoveSourceDirectory(sourceBytes, listed);
        if (code == ENOTEMPTY && skipped == 0 && RemoveLeftOverDescriptions(sourcePath)) continue;
        if (skipped > 0 && (code == ENOTEMPTY || code == EEXIST)) return kCopyPartlyMoved;
        if (code == 0 || code == EACCES) return 0;
        int done = 1;
        FileErrorBox(&code, &done, source, nullptr);
        if (done) return code;
    }
}

}  // namespace

int MoveOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions) {
    BreakFlagScope breakScope;
    bool overwrite = OverwriteMode == 1;
    int flags = OpenFileAnswer == 1 ? kCopyAllowOpenForWriting : 0;
    if (copyDepth == 0) flags |= kCopyNamedByCommand;
    if (progress) {
        PrepareCopyWindow(progress, "Moving", source, destination, n, total, true);
        progress->Start();
        progress->redraw = true;
    }
    Estring sourceBytes = Utf8(source), destinationBytes = Utf8(destination);
    // Only a change of letter case may name the source itself (on a file system that ignores case).
    const bool caseRename = std::wcscmp(source, destination) != 0 && wcscasecmp(source, destination) == 0;
    bool copying = false, readOnlySettled = false;
    int result = 0;
    for (;;) {
        struct stat sourceStatus, targetStatus, nameStatus;
        const Place from = SourcePlace(sourceBytes);
        bool sourceExists = fstatat(from.directory, from.name, &sourceStatus, AT_SYMLINK_NOFOLLOW) == 0;
        bool targetExists = stat(destinationBytes.Data(), &targetStatus) == 0;
        bool nameExists = lstat(destinationBytes.Data(), &nameStatus) == 0;
        int code;
        if (BreakRequested()) {
            result = -1;  // tested before the rename, never after one that happened
            break;
        }
        // Refused before anything is touched: a directory into itself or its own subtree (also
        // through a link alias), and anything onto itself.
        Westring canonicalSource;
        // An entry of a directory this move made goes to a new name: never into itself.
        if (!caseRename && sourceExists && S_ISDIR(sourceStatus.st_mode) &&
            !InFreshDirectory(destinationBytes) && MovesIntoItself(source, destination, canonicalSource)) {
            StopProgressAndMessageBox(progress, L"Directory cannot be copied into itself",
                                      canonicalSource.Data(), MB_OK);
            result = -1;
            break;
        }
        if (!caseRename && sourceExists && nameExists &&
            WouldOverwriteItself(sourceBytes, destinationBytes)) {
            if (progress) progress->Stop();
            result = OntoItselfBox(source);
            break;
        }
        if (overwrite && nameExists && !readOnlySettled) {
            readOnlySettled = true;
            const int go = ConfirmReplacingReadOnly(source, destination);
            if (go <= 0) {
                if (progress) progress->Stop();
                result = go < 0 ? -1 : 1;  // kept: skipped, as when the delete is refused
                break;
            }
        }
        if (!copying) {
            if (overwrite && nameExists && sourceExists) {
                bool sourceIsDirectory = S_ISDIR(sourceStatus.st_mode);
                bool targetIsDirectory = targetExists && S_ISDIR(targetStatus.st_mode);
                if (sourceIsDirectory && !targetIsDirectory)
                    code = kCopyDirectoryOntoFile;
                else if (!sourceIsDirectory && targetIsDirectory)
                    code = EACCES;
                else if (sourceIsDirectory)
                    code = EEXIST;  // merged below
                else
                    code = RenameEntry(sourceBytes, destinationBytes, true);
            } else if (InFreshDirectory(destinationBytes) && heldDevices.source != 0 &&
                       heldDevices.destination != 0 && heldDevices.source != heldDevices.destination) {
                // An entry of a directory copied to another file system: no rename can take it there.
                code = EXDEV;
            } else {
                // An entry of a directory being moved is renamed from the directory that was listed.
                code = from.directory != AT_FDCWD ? RenameEntry(sourceBytes, destinationBytes, false)
                                                  : RenamePath(source, destination);
            }
            if (code == 0) {
                MoveDescription(source, destination, descriptions);
                result = 0;
                break;
            }
            // Another device: copied at once, and the progress window goes on (it stops only
            // before a question or a message).
            if (code == EXDEV)
                copying = true;
            else if (progress)
                progress->Stop();
        }
        if (copying) {
            if (progress) progress->Start();
            code = CopyFileSystemObject(source, destination, overwrite || OverwriteMode == 1, true, progress,
                                        descriptions, flags);
            if (code == 0) {
                result = 0;
                break;
            }
            if (progress) progress->Stop();
        }
        if ((code == EEXIST || code == EACCES) && nameExists) {
            bool sourceIsDirectory = sourceExists && S_ISDIR(sourceStatus.st_mode);
            bool targetIsDirectory = targetExists && S_ISDIR(targetStatus.st_mode);
            if (sourceIsDirectory && targetIsDirectory) {
                result = MergeMove(source, destination, sourceStatus, progress);
                break;
            }
            if (sourceIsDirectory) {
                result = DirectoryOntoFileBox(destination);
                break;
            }
            // A file onto a directory of its name: the "Access Denied" box, with Retry, Skip and Cancel.
            if (targetIsDirectory) code = EACCES;
            if (!targetIsDirectory && !overwrite) {
                if (SettleExisting(destination, MB_OVERWRITE, code, overwrite, result) == Settle::Retry) {
                    if (progress) progress->Start();
                    continue;
                }
                break;
            }
        }
        const Settle settled = SettleCommonFailure(code, source, destination, flags, result);
        if (settled == Settle::Retry) continue;
        if (settled == Settle::Done) break;
        int done = 1;
        FileErrorBox(&code, &done, source, destination);
        if (!done) {
            if (progress) progress->Start();
            continue;
        }
        result = code;
        break;
    }
    return result;
}
