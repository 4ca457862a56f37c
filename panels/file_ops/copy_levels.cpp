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
#include "panels/file_ops/copy_engine_internal.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/file_ops/dir_names.h"

namespace copy_internal {

int copyDepth = 0;     // directories being copied around the current object
int nestingDepth = 0;  // directories being copied or merged around the current object
HeldDirectories sourceLevels(kHeldDirectoryLevels), destinationLevels(kHeldDirectoryLevels);
OpenDirectories current;
mode_t copyUmask = 022;
HeldDevices heldDevices;
RangeRefusal rangeRefused;

namespace {

// Descriptors a copy leaves free for its files and whatever else the program opens meanwhile: a
// directory is held only below this descriptor number (read with the umask, from the limit).
constexpr int kFreeDescriptors = 16;
int descriptorCeiling = INT_MAX;

}  // namespace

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

int EnterMergeDestination(const Estring& path, const struct stat& looked, bool throughLink,
                          OpenDirectories& here) {
    const Place at = DestinationPlace(path);
    int error;
    if (!throughLink) {
        const char* name =
            current.destinationLevel != kNoLevel && current.destinationLevel + 1 == destinationLevels.Depth()
                ? EntryOf(current.destination, path)
                : nullptr;
        error = name ? destinationLevels.Enter(name) : destinationLevels.EnterPath(path.Data(), false);
    } else if (at.directory == AT_FDCWD) {
        error = destinationLevels.EnterPath(path.Data(), true);
    } else {
        // The user's own link in a directory the walk holds: followed from there, as it was looked at.
        const int fd = openat(at.directory, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        error = fd < 0 ? errno : destinationLevels.EnterOpen(fd, path.Data());
        if (fd >= 0) close(fd);
    }
    if (error == 0) {
        const size_t level = destinationLevels.Depth() - 1;
        if (destinationLevels.Device(level) == looked.st_dev &&
            destinationLevels.Inode(level) == looked.st_ino) {
            here.destinationLevel = level;
            here.destinationFd = destinationLevels.Deepest();
            return 0;
        }
        destinationLevels.Leave();
        return kCopyDestinationRefused;
    }
    // Gone, or no longer a directory reached without a link: another entry took its name.
    return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ESTALE ? kCopyDestinationRefused
                                                                                    : error;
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

// Removes the moved source entry where the walk found it, while it is still what was copied. 0 (also
// when the path names something else by now, which stays), -1 after Cancel, or kCopySourceKept
// when a refused removal was reported and skipped: the source stays, and the item is not moved.
int RemoveSource(const Estring& path, const struct stat& copied) {
    for (;;) {
        const Place place = SourcePlace(path);
        if (!StillTheSource(path, copied) || unlinkat(place.directory, place.name, 0) == 0) return 0;
        int code = errno, done = 1;
        FileErrorBox(&code, &done, Westring(path.Data()).Data(), nullptr);
        if (code == -1) return -1;
        if (done) return kCopySourceKept;
    }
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

}  // namespace copy_internal

struct CopySourceDirectory::Scope {
    explicit Scope(copy_internal::OpenDirectories&& here) : directories(std::move(here)) {}
    copy_internal::CurrentDirectories directories;
};

CopySourceDirectory::CopySourceDirectory(int fd, const Westring& path) {
    using namespace copy_internal;
    OpenDirectories here;
    here.source = path.WithoutTrailingSlash().ToUtf8().Data();
    if (const int error = sourceLevels.EnterOpen(fd, here.source.c_str()); error != 0) {
        errno = error;
        return;
    }
    here.sourceLevel = sourceLevels.Depth() - 1;
    here.sourceFd = sourceLevels.Deepest();
    scope_ = std::make_unique<Scope>(std::move(here));
}

CopySourceDirectory::~CopySourceDirectory() = default;
