#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include <functional>
#include <memory>
#include <random>
#include <set>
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
#include "panels/panel_hooks.h"

namespace copy_internal {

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
// filled, else the filling mark (where the file system keeps no attributes: its final mode).
void PrepareToFill(const struct stat& source, DirectoryToFill& made) {
    const mode_t mode = CopyMode(source, made.status);
    if (FillableAsFinal(mode)) {
        made.final = (made.status.st_mode & 07777) == mode || fchmod(made.fd, mode) == 0;
        if (made.final) return;
    }
    const std::string mark = FillingMark(made.status);
    if (fsetxattr(made.fd, kFillingAttribute, mark.data(), mark.size(), 0) == 0) return;
    // A file system without attributes (ramfs) keeps no mark: unmarked, a killed copy would leave the
    // directory at the filling mode for good, so it has its final mode at once.
    made.final = fchmod(made.fd, mode) == 0;
}

namespace {

// The name a directory is made under beside its destination name: the short form beside the path
// (shortForm: ".yv-" and eight letters) with the directory's own name in front, so that a user who
// finds one left by a killed copy sees what it was for.
Estring DirectoryBesideName(const char* destination, const Estring& shortForm) {
    const char* base = std::strrchr(destination, '/');
    base = base ? base + 1 : destination;
    const char* shortName = std::strrchr(shortForm.Data(), '/');
    const size_t directoryLength = shortName ? static_cast<size_t>(shortName + 1 - shortForm.Data()) : 0;
    std::string name(shortForm.Data(), directoryLength);
    name += '.';
    name += base;
    name += shortForm.Data() + directoryLength;
    return Estring(name.c_str());
}

std::set<std::pair<dev_t, ino_t>> sweptDirectories;  // this command's, by RemoveLeftBeside

// A directory made beside its name carries no mark for a moment (mkdir cannot give it one): a copy
// killed then would leave it unproved. So before it is made, the copy records it in a directory of
// the user's own that only this program writes (panelHooks.copyRecordsDirectory): one file per
// directory, named by the identity of the directory it is made in and the letters of its name,
// holding the process (its id and start time) and the time before the mkdir. The record goes once
// the directory has its name (or is gone); a record whose process is no longer alive, for an empty
// directory of this user made after it, is the proof that the next copy there needs.
constexpr size_t kBesideLetters = 8;  // of ".yv-12345678.tmp"

// The start time of the process (in clock ticks since boot), 0 when there is no such process.
unsigned long long ProcessStart(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* field = std::strrchr(text, ')');  // the command's name may hold anything
    // The start time is the 22nd field; the 3rd follows the name.
    for (int i = 3; field && i <= 22; i++) {
        field = std::strchr(field + 1, ' ');
        if (field && i == 22) return std::strtoull(field + 1, nullptr, 10);
    }
    return 0;
}

// The records directory, opened (and made) once per path: -1 where there is none or it is not a
// directory of this user's.
int RecordsDirectory() {
    static std::string openPath;
    static int fd = -1;
    const std::string path =
        panelHooks.copyRecordsDirectory ? panelHooks.copyRecordsDirectory().ToUtf8().Data() : std::string();
    if (path == openPath) return fd;
    if (fd >= 0) close(fd);
    fd = -1;
    openPath = path;
    if (path.empty()) return fd;
    mkdir(path.c_str(), 0700);
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_uid != geteuid() || (status.st_mode & 077) != 0)) {
        close(fd);
        fd = -1;
    }
    return fd;
}

std::string RecordName(const struct stat& parent, const std::string& letters) {
    return std::to_string(static_cast<unsigned long long>(parent.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(parent.st_ino)) + "-" + letters;
}

// The letters of a name made beside its destination, empty for any other name.
std::string BesideLetters(const std::string& name) {
    const size_t tail = std::strlen(".yv-12345678.tmp");
    if (name.size() < tail || name.compare(name.size() - tail, 4, ".yv-") != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return std::string();
    return name.substr(name.size() - 4 - kBesideLetters, kBesideLetters);
}

// The record of a directory about to be made beside its name in parent: 0 (also where no record
// can be kept: the directory then goes unrecorded, as before records), or EEXIST when one of that
// name is there already (another name is tried).
int RecordDirectory(const struct stat& parent, const std::string& letters, std::string& recorded) {
    recorded.clear();
    const int records = RecordsDirectory();
    if (records < 0) return 0;
    const std::string name = RecordName(parent, letters);
    const int fd = openat(records, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? EEXIST : 0;
    struct timespec now;
    // The clock that file times are taken from: a directory made after this has a time not before it.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    static const unsigned long long start = ProcessStart(getpid());
    const std::string text = std::to_string(static_cast<long long>(getpid())) + " " + std::to_string(start) +
                             " " + std::to_string(static_cast<long long>(now.tv_sec)) + " " +
                             std::to_string(static_cast<long long>(now.tv_nsec)) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written) {
        unlinkat(records, name.c_str(), 0);
        return 0;
    }
    recorded = name;
    return 0;
}

void ForgetRecord(const std::string& recorded) {
    const int records = RecordsDirectory();
    if (!recorded.empty() && records >= 0) unlinkat(records, recorded.c_str(), 0);
}

struct Record {
    pid_t pid = 0;
    unsigned long long start = 0;
    struct timespec before = {0, 0};
};

bool ReadRecord(int records, const std::string& name, Record& record) {
    int fd;
    struct stat status;
    if (OpenRegularFileAt(records, name.c_str(), fd, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, status) != 0)
        return false;
    char text[128];
    const ssize_t n = status.st_uid == geteuid() ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (n <= 0) return false;
    text[n] = 0;
    long long pid = 0, seconds = 0, nanoseconds = 0;
    if (std::sscanf(text, "%lld %llu %lld %lld", &pid, &record.start, &seconds, &nanoseconds) != 4)
        return false;
    record.pid = static_cast<pid_t>(pid);
    record.before = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    return true;
}

bool RecordedProcessEnded(const Record& record) {
    if (record.pid == getpid()) return false;  // this process's own (made by it now)
    return ProcessStart(record.pid) != record.start;
}

// True when the record (its name) is of a copy that is no longer alive and was written no later
// than the time given.
bool RecordedBefore(const std::string& record, const struct statx_timestamp& time) {
    const int records = RecordsDirectory();
    Record found;
    if (records < 0 || !ReadRecord(records, record, found) || !RecordedProcessEnded(found)) return false;
    return time.tv_sec > found.before.tv_sec || (time.tv_sec == found.before.tv_sec &&
                                                 time.tv_nsec >= static_cast<uint32_t>(found.before.tv_nsec));
}

// True when the directory open as fd is one that a copy which ended before finishing it recorded
// (record: the name of its record): the record's process is no longer alive, and the directory
// was made after the record was written.
bool ProvedByRecord(int fd, const std::string& record) {
    struct statx made;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &made) != 0) return false;
    return RecordedBefore(record, (made.stx_mask & STATX_BTIME) ? made.stx_btime : made.stx_ctime);
}

// The same for a link, special file or hard link that a copy made beside a name it was to replace
// (the entry name of directory, not followed): this user's, and changed last (made, or linked)
// after the record.
bool EntryProvedByRecord(int directory, const char* name, const std::string& record) {
    struct statx made;
    return statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_CTIME | STATX_UID | STATX_TYPE, &made) == 0 &&
           !S_ISDIR(made.stx_mode) && made.stx_uid == geteuid() && RecordedBefore(record, made.stx_ctime);
}

// True when the directory open as fd carries the filling mark of its very inode.
bool CarriesFillingMark(int fd, const struct stat& status) {
    const std::string expected = FillingMark(status);
    std::string value(expected.size() + 1, '\0');
    return fgetxattr(fd, kFillingAttribute, &value[0], value.size()) ==
               static_cast<ssize_t>(expected.size()) &&
           value.compare(0, expected.size(), expected) == 0;
}

// Removes the records for the directory whose status is parent (listed as names) that no live copy
// holds and whose directory is gone (a copy killed before its mkdir, or one whose leftover went).
void ForgetEndedRecords(const struct stat& parent, const std::vector<DirName>& names) {
    const int records = RecordsDirectory();
    std::vector<DirName> recordNames;
    if (records < 0 || ListDirectoryAt(records, recordNames) != 0) return;
    const std::string prefix = RecordName(parent, "");
    for (const DirName& entry : recordNames) {
        if (entry.name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string letters = entry.name.substr(prefix.size());
        Record found;
        if (letters.size() != kBesideLetters ||
            (ReadRecord(records, entry.name, found) && !RecordedProcessEnded(found)))
            continue;
        bool left = false;
        for (const DirName& name : names) left = left || BesideLetters(name.name) == letters;
        if (!left) unlinkat(records, entry.name.c_str(), 0);
    }
}

// True for a name made by DirectoryBesideName or in the short form: ".", ".yv-", eight letters, ".tmp".
bool IsBesideName(const std::string& name) {
    return name.size() > 0 && name[0] == '.' && !BesideLetters(name).empty();
}

}  // namespace

void RemoveLeftBeside(const Place& at) {
    int directory = at.directory;
    int own = -1;
    if (directory == AT_FDCWD) {
        const char* slash = std::strrchr(at.name, '/');
        const std::string parent = slash ? std::string(at.name, static_cast<size_t>(slash - at.name)) : ".";
        own = directory = open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    struct stat status;
    std::vector<DirName> names;
    if (directory >= 0 && fstat(directory, &status) == 0 &&
        sweptDirectories.insert({status.st_dev, status.st_ino}).second &&
        ListDirectoryAt(directory, names) == 0) {
        for (const DirName& entry : names) {
            if (!IsBesideName(entry.name)) continue;
            const std::string letters = BesideLetters(entry.name);
            if (entry.type != DT_DIR) {
                // What a copy killed before its rename left beside a name it replaces: proved by its
                // record alone (it carries no mark).
                const std::string record = RecordName(status, letters);
                if (EntryProvedByRecord(directory, entry.name.c_str(), record) &&
                    unlinkat(directory, entry.name.c_str(), 0) == 0) {
                    ForgetRecord(record);
                    continue;
                }
                if (entry.type != DT_UNKNOWN) continue;
            }
            const int fd =
                openat(directory, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat left;
            // Only an empty directory of this user's goes (rmdir refuses any other), proved this
            // program's by its mark or by the record made before it, and held by no live copy.
            const std::string record = RecordName(status, BesideLetters(entry.name));
            if (fstat(fd, &left) == 0 && left.st_uid == geteuid() &&
                (CarriesFillingMark(fd, left) || ProvedByRecord(fd, record)) &&
                flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                unlinkat(directory, entry.name.c_str(), AT_REMOVEDIR) == 0)
                ForgetRecord(record);
            close(fd);
        }
        ForgetEndedRecords(status, names);
    }
    if (own >= 0) close(own);
}

void ForgetSweptDirectories() {
    sweptDirectories.clear();
}

int MakeRecordedBeside(const Place& to, Estring& temporary, const std::function<int(const Estring&)>& make,
                       std::string& recorded) {
    struct stat parent;
    const bool parentKnown = StatusAround(to, parent) == 0;
    return MakeBeside(Estring(to.name), temporary, [&](const Estring& name) {
        if (parentKnown && RecordDirectory(parent, BesideLetters(name.Data()), recorded) == EEXIST)
            return EEXIST;
        const int made = make(name);
        if (made != 0) ForgetRecord(recorded);
        return made;
    });
}

void ForgetBesideRecord(const std::string& recorded) {
    ForgetRecord(recorded);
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
    // Recorded before it is made, so that a copy killed before the mark leaves it provable.
    struct stat parent;
    const bool parentKnown = StatusAround(to, parent) == 0;
    std::string recorded;
    Estring beside;
    int error = MakeBeside(Estring(to.name), beside, [&](const Estring& name) {
        if (parentKnown && RecordDirectory(parent, BesideLetters(name.Data()), recorded) == EEXIST)
            return EEXIST;
        beside = DirectoryBesideName(to.name, name);
        int made = mkdirat(to.directory, beside.Data(), kFillingMode) == 0 ? 0 : errno;
        if (made == ENAMETOOLONG) {
            beside = name;  // a long name: the short form beside it
            made = mkdirat(to.directory, name.Data(), kFillingMode) == 0 ? 0 : errno;
        }
        if (made != 0) ForgetRecord(recorded);
        return made;
    });
    if (error != 0) return error;
    // Named, or gone, when this scope ends: the record has served.
    struct RecordScope {
        const std::string& name;
        ~RecordScope() { ForgetRecord(name); }
    } recordScope{recorded};
    if (openMade(beside.Data())) {
        // Marked and locked before anything else, so that a copy killed before the rename leaves a
        // directory that the next copy here can prove its own (RemoveLeftBeside).
        flock(made.fd, LOCK_EX);
        const std::string mark = FillingMark(made.status);
        const bool marked = fsetxattr(made.fd, kFillingAttribute, mark.data(), mark.size(), 0) == 0;
        PrepareToFill(source, made);
        if (renameat2(to.directory, beside.Data(), to.directory, to.name, RENAME_NOREPLACE) == 0) {
            if (marked && made.final) fremovexattr(made.fd, kFillingAttribute);
            return 0;
        }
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

bool FinishFilling(int fd, int sourceFd, const struct stat& source, bool final, bool keepOwner) {
    bool set = true;
    // Given before the attributes and the mode, which then take it into account (set-id bits).
    if (keepOwner) KeepOwner(fd, source);
    mode_t mode = source.st_mode & 07777;
    // One made beside may have taken ACLs from its parent's default ACL, which go unless the source
    // has them too.
    if (sourceFd >= 0 && (!final || HasExtendedAttributes(sourceFd))) {
        final = false;  // the ACL set the bits: the mode is set after it
        if (const int error = CopyExtendedAttributes(sourceFd, fd)) {
            // Where the ACL could not be given, the owning group gets no more than the ACL gave it.
            const bool aclGiven = fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0;
            const mode_t narrowed = aclGiven ? mode : ModeWithoutAccessAcl(sourceFd, mode);
            if (error != ENOTSUP || narrowed != mode) set = false;
            mode = narrowed;
        }
    }
    // Its final mode was given under this user's ownership, without set-id bits that the owner kept
    // now allows.
    if (final && !(keepOwner && HasSetIdBits(source))) return true;
    struct stat made, narrowed = source;
    narrowed.st_mode = (source.st_mode & ~07777) | mode;
    if (fstat(fd, &made) != 0 || fchmod(fd, CopyMode(narrowed, made)) != 0) return false;
    fremovexattr(fd, kFillingAttribute);
    return set;
}

// A directory that a copy made and left unfinished (marked, still at the filling mode) and that a
// copy or move has now merged into takes the source's mode.
void FinishLeftUnfinished(const Place& at, const struct stat& source, int sourceFd) {
    const int fd = openat(at.directory, at.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) == 0 && (status.st_mode & 07777) == kFillingMode) {
        const std::string expected = FillingMark(status);
        std::string value(expected.size() + 1, '\0');
        if (fgetxattr(fd, kFillingAttribute, &value[0], value.size()) ==
                static_cast<ssize_t>(expected.size()) &&
            value.compare(0, expected.size(), expected) == 0)
            FinishFilling(fd, sourceFd, source, false);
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
    // Where the directory was not made by this copy, what a killed copy left beside goes first.
    if (!InFreshDirectory(destinationBytes)) RemoveLeftBeside(to);
    DirectoryToFill made;
    OpenDirectories merged;  // the existing directory merged into, held from its look on
    const int making = MakeDirectoryToFill(to, status, made);
    if (making == 0) {
        created = true;
        CopyDescriptionHere(sourcePath, destinationPath, descriptions, move);
    } else {
        int error = making;
        struct stat named, existing;
        // Another user's link in a sticky directory is not merged into (nor is what it leads to).
        if (fstatat(to.directory, to.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            PlantedAtDestination(to, named))
            return kCopyDestinationRefused;
        if (fstatat(to.directory, to.name, &existing, 0) != 0) return error;
        if (!S_ISDIR(existing.st_mode)) return kCopyDirectoryOntoFile;
        // The merge goes into the directory looked at (and asked about), whatever takes its name later.
        const bool throughLink = S_ISLNK(named.st_mode);
        if (!throughLink) existing = named;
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
        if (const int entered = EnterMergeDestination(destinationBytes, existing, throughLink, merged))
            return entered;
    }

    StdFile localDescriptions;
    OpenDescriptionFile((source + L"/x").Data(), nullptr, &localDescriptions, false, false);
    // As it is before the copy reads it: the copy of it takes these times where it comes out the same.
    struct stat descriptionStatus;
    if (localDescriptions.IsOpen() && fstat(localDescriptions.Descriptor(), &descriptionStatus) != 0)
        localDescriptions.Close();
    std::vector<DirName> names;
    OpenDirectories here;
    here.source = sourceBytes.Data();
    here.destination = destinationBytes.Data();
    here.fresh = created;
    here.destinationLevel = merged.destinationLevel;
    here.destinationFd = merged.destinationFd;
    // A copy or a move lists the directory through the descriptor its entries are then opened,
    // renamed and deleted from: not through a link that took the directory's place since it was
    // looked at, at any depth. A move deletes only what is still what it copied (StillTheSource).
    int result = ListHeld(sourceBytes, here, names);
    // Taken in the order of the source's descript.ion, so that the copy's lines keep it.
    OrderByDescriptions(&localDescriptions, names);
    // A directory made at its final mode gives its owning group the source ACL's mask: where the
    // source has an ACL it is owner-only (and marked) until it is filled and has the ACL, as one
    // made beside. It is still empty.
    if (created && made.final && made.fd >= 0 && here.sourceFd >= 0 &&
        fgetxattr(here.sourceFd, "system.posix_acl_access", nullptr, 0) > 0) {
        const std::string mark = FillingMark(made.status);
        if (fsetxattr(made.fd, kFillingAttribute, mark.data(), mark.size(), 0) == 0)
            made.final = fchmod(made.fd, kFillingMode) != 0;
        else  // no mark, nor an ACL, can be kept here: the final mode, within what the ACL gave
            fchmod(made.fd, ModeWithoutAccessAcl(here.sourceFd, made.status.st_mode & 07777));
    }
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
        // What the entries change in this directory's descript.ion and in the copy's is written
        // once, before the copy is given its times and mode and before a moved source goes.
        DescriptionBatch descriptionChanges;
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
                    CopyDescriptionHere((source + L"/" + name).Data(), (destination + L"/" + name).Data(),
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
        descriptionChanges.Write();
        // The outer level's descriptor may have been closed and reached again meanwhile: this
        // directory is found as its own level, else by its path, never through the old place.
        ReachCurrent();
        // The directory takes the source's times once its entries are in (each of them changed
        // its modification time), as cp -a and mv keep them; one merged into too, as cp -a does.
        // So does its descript.ion where it holds what the source's did.
        auto keepTimes = [&](int fd) {
            KeepDescriptionTimes(localDescriptions, descriptionStatus, fd);
            return KeepTimes(fd, status);
        };
        if (created) {
            bool set = false;
            if (current.destinationFd >= 0) {
                set = FinishFilling(current.destinationFd, current.sourceFd, status, made.final, move);
                set = keepTimes(current.destinationFd) && set;
            } else if (const int fd =
                           open(destinationBytes.Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                       fd >= 0) {
                set = FinishFilling(fd, current.sourceFd, status, made.final, move);
                set = keepTimes(fd) && set;
                close(fd);
            }
            if (!set) WarnAttributes(progress, destinationPath);
        } else {
            const bool held = current.destinationLevel != kNoLevel;
            FinishLeftUnfinished(
                held ? Place{current.destinationFd, "."} : Place{AT_FDCWD, destinationBytes.Data()}, status,
                current.sourceFd);
            // A level that could not be reached again is left alone, as everything there is.
            if (held) {
                if (current.destinationFd >= 0) keepTimes(current.destinationFd);
            } else if (const int fd =
                           open(destinationBytes.Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                       fd >= 0) {
                keepTimes(fd);
                close(fd);
            }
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
            if (error == ENOTEMPTY) {
                const LeftOverDescriptions left = SettleLeftOverDescriptions(sourceBytes, status);
                if (left == LeftOverDescriptions::Removed) continue;
                if (left == LeftOverDescriptions::Kept)
                    return KeptForDescriptionsBox(progress, source.Data());
            }
            int code = error, done = 1;
            if (progress) progress->Stop();
            FileErrorBox(&code, &done, source.Data(), nullptr);
            if (code == -1) return -1;
            if (done) return error;
        }
    }
    return result;
}

}  // namespace copy_internal
