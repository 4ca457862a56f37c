#include "foundation/atomic_replace.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "foundation/estring.h"
#include "foundation/extended_attributes.h"
#include "foundation/sparse_copy.h"
#include "foundation/temp_dir.h"

namespace {

void (*stepHook)(InPlaceStep) = nullptr;

void Step(InPlaceStep step) {
    if (stepHook) stepHook(step);
}

std::string DirectoryPartOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The kernel's rule for links in shared directories, applied to the links followed here by hand:
// in a sticky directory that every user may write, anyone may plant a link, so only one of the
// user's own or of the directory's owner is followed.
bool MayFollow(const std::string& link, const struct stat& status) {
    if (status.st_uid == geteuid()) return true;
    struct stat directory;
    if (stat(DirectoryPartOf(link).c_str(), &directory) != 0) return false;
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (directory.st_mode & shared) != shared || status.st_uid == directory.st_uid;
}

// The file a chain of symbolic links ends at, also when it does not exist yet (a dangling link is
// written through, as a shell's redirection does); the path itself when it is no link. 0 or errno:
// EACCES for a link that MayFollow refuses.
int ResolveLinks(const Estring& path, Estring& resolved) {
    std::string current = path.Data();
    for (int hops = 0; hops < 40; hops++) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = current.c_str();
            return 0;
        }
        if (!MayFollow(current, status)) return EACCES;
        std::vector<char> target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        ssize_t n = readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) >= target.size()) continue;  // it changed meanwhile: read it again
        std::string next(target.data(), static_cast<size_t>(n));
        if (next.empty()) return ENOENT;
        if (next[0] != '/') {
            size_t slash = current.rfind('/');
            if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
        }
        current = next;
    }
    return ELOOP;
}

Estring DirectoryOf(const Estring& path) {
    const int slash = path.FindLast('/');
    return slash > 0 ? path.Left(slash) : Estring(slash == 0 ? "/" : ".");
}

// Durability of the rename; its failure does not undo the replacement.
void SyncDirectory(int at, const Estring& directory) {
    int fd = openat(at, directory.Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The name of the copy of the old content kept beside a file written in place: the file's name,
// ".yv-", six letters and ".old", fitting where the name fits.
Estring KeptCopyName(const Estring& path) {
    static std::mt19937 random{std::random_device{}()};
    static std::mutex lock;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text = path.Data();
    const size_t slash = text.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    constexpr size_t kExtra = 4 + 6 + 4;
    if (text.size() - nameStart + kExtra > NAME_MAX) text.resize(nameStart + NAME_MAX - kExtra);
    text += ".yv-";
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 6; i++) text += kLetters[random() % (sizeof kLetters - 1)];
    return Estring((text + ".old").c_str());
}

// The errors of making a file in a directory that takes none (no leave to write it, a read-only
// file system): an existing file is then written in place, its old content kept elsewhere.
bool TakesNoNewFile(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

Estring HomeDirectory() {
    const char* home = getenv("HOME");
    if (home && *home == '/') return Estring(home);
    std::vector<char> buffer(16384);
    struct passwd record;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        return Estring(found->pw_dir);
    return Estring();
}

// A file without a name for the content that is then written in place: in the private temporary
// directory, else in the target's own directory (`directory` relative to `at`; a process that
// changed its user may not enter the private one), else in the home directory. A descriptor, or
// -errno.
int OpenStagingFile(int at, const Estring& directory) {
    struct Place {
        int at;
        Estring directory;
    };
    std::vector<Place> places = {{AT_FDCWD, GetTempDir()}, {at, directory}};
    const Estring home = HomeDirectory();
    if (home.Length() > 0) places.push_back({AT_FDCWD, home});
    int error = 0;
    for (const Place& place : places) {
        int fd = openat(place.at, place.directory.Data(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        error = errno;
        for (int attempt = 0; attempt < 100; attempt++) {
            std::string name = ".yv-staging-" + std::to_string(std::rand()) + std::to_string(attempt);
            Estring path = place.directory + "/" + name.c_str();
            fd = openat(place.at, path.Data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                unlinkat(place.at, path.Data(), 0);
                return fd;
            }
            if (errno != EEXIST) break;
        }
    }
    return -error;
}

}  // namespace

AtomicReplace::AtomicReplace(const wchar_t* target, const char* suffix, unsigned fileFlags) {
    Estring resolved;
    error_ = ResolveLinks(Westring(target).ToUtf8(), resolved);
    target_ = Westring(resolved.Data());
    name_ = resolved;
    if (error_ != 0) return;

    struct stat status;
    exists_ = stat(resolved.Data(), &status) == 0;
    Begin(status, suffix, fileFlags);
}

AtomicReplace::AtomicReplace(int directoryFd, const Estring& name, const struct stat& expected,
                             const char* suffix, unsigned fileFlags)
    : name_(name), expectedDevice_(expected.st_dev), expectedInode_(expected.st_ino) {
    target_ = Westring(name.Data());
    if (name.Length() == 0 || name.Find('/') >= 0 || name == "." || name == "..") {
        error_ = EINVAL;
        return;
    }
    directoryFd_ = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    if (directoryFd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat status;
    if (fstatat(directoryFd_, name.Data(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        error_ = errno == ENOENT ? ESTALE : errno;
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_dev != expectedDevice_ || status.st_ino != expectedInode_) {
        error_ = ESTALE;  // a link, another file or no file any more: not the one that was read
        return;
    }
    exists_ = true;
    Begin(status, suffix, fileFlags);
}

int AtomicReplace::CheckStillExpected() const {
    if (directoryFd_ < 0) return 0;
    struct stat status;
    if (fstatat(directoryFd_, name_.Data(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ESTALE : errno;
    return S_ISREG(status.st_mode) && status.st_dev == expectedDevice_ && status.st_ino == expectedInode_
               ? 0
               : ESTALE;
}

void AtomicReplace::Begin(struct stat status, const char* suffix, unsigned fileFlags) {
    fileFlags_ = fileFlags;
    if (exists_ && !S_ISREG(status.st_mode)) {
        error_ = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // only regular files are replaced
        return;
    }
    // Another name of the same file would keep the old text after a replacement.
    inPlace_ = exists_ && status.st_nlink > 1;
    if (!inPlace_) {
        error_ = directoryFd_ >= 0 ? beside_.Create(directoryFd_, name_, 0600, suffix)
                                   : beside_.Create(name_, 0600, suffix);
        if (error_ != 0) {
            if (!exists_ || !TakesNoNewFile(error_)) return;
            error_ = 0;  // the directory takes no new file: the file itself may still be written
            inPlace_ = true;
        } else if (exists_ && !TakeWhatTheOldFileKeeps(status)) {
            // A new file that would lose some of it is not published: the old one is rewritten.
            beside_.Abandon();
            inPlace_ = true;
        }
    }
    if (inPlace_) {
        error_ = OpenInPlace(status, fileFlags);
        if (error_ != 0) return;
    } else {
        // The new file takes the old one's place, so it takes its permissions (after the ACL, whose
        // mask the group bits are).
        mode_t mode = exists_ ? (status.st_mode & 07777) : (0666 & ~CurrentUmask());
        if (fchmod(beside_.Descriptor(), mode) != 0) {
            error_ = errno;
            beside_.Abandon();
            return;
        }
        int fd = fcntl(beside_.Descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error_ = errno;
            beside_.Abandon();
            return;
        }
        file_.Adopt(fd, target_.Data(), fileFlags);
    }
    pending_ = true;
}

bool AtomicReplace::TakeWhatTheOldFileKeeps(struct stat& status) {
    const int fd = beside_.Descriptor();
    // What the file system keeps is read through a descriptor of the old file: reading or writing
    // one will do.
    int old = openat(At(), name_.Data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0 && errno == EACCES)
        old = openat(At(), name_.Data(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old < 0) return false;
    struct stat opened;
    bool taken = fstat(old, &opened) == 0;
    if (taken && (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
        // Another program replaced the file meanwhile: the path form replaces what is there now, a
        // file of one name like the one looked at; the descriptor form only the file that was read.
        taken = directoryFd_ < 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1;
        if (taken) status = opened;
    }
    // The owner and group where the new file did not get them (another user's file, a directory that
    // hands down its group).
    struct stat made;
    taken = taken && fstat(fd, &made) == 0;
    if (taken && (made.st_uid != status.st_uid || made.st_gid != status.st_gid)) {
        if (fchown(fd, status.st_uid, status.st_gid) != 0) fchown(fd, static_cast<uid_t>(-1), status.st_gid);
        taken = fstat(fd, &made) == 0 && made.st_uid == status.st_uid && made.st_gid == status.st_gid;
    }
    taken = taken && CopyExtendedAttributes(old, fd) == 0;
    close(old);
    return taken;
}

int AtomicReplace::OpenTarget(const struct stat& status, int& fd) {
    // Read access too where it is given: posix_fallocate reads where the file system cannot reserve.
    fd = openat(At(), name_.Data(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(At(), name_.Data(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        close(fd);
        fd = -1;
        // The name was given to another file meanwhile.
        return directoryFd_ >= 0 ? ESTALE : EAGAIN;
    }
    return 0;
}

int AtomicReplace::OpenInPlace(const struct stat& status, unsigned fileFlags, int fd) {
    if (fd < 0) {
        if (int error = OpenTarget(status, fd)) return error;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int staging = OpenStagingFile(At(), directoryFd_ >= 0 ? Estring(".") : DirectoryOf(name_));
    if (staging < 0) {
        close(fd);
        return -staging;
    }
    targetFd_ = fd;
    file_.Adopt(staging, target_.Data(), fileFlags);
    return 0;
}

int AtomicReplace::OverrideReadOnly() {
    if (error_ != EACCES || !inPlace_ || pending_) return EACCES;
    struct stat status;
    if (fstatat(At(), name_.Data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // Only the owner's own read-only file: for anything else the mode is not what keeps it closed.
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) != 0 || status.st_uid != geteuid())
        return EACCES;
    const mode_t mode = status.st_mode & 07777;
    if (fchmodat(At(), name_.Data(), mode | S_IWUSR, 0) != 0) return errno;
    int fd = -1;
    const int error = OpenTarget(status, fd);
    // The mode back at once, through the descriptor where the file opened (the same file whatever
    // becomes of its name).
    if (fd >= 0 ? fchmod(fd, mode) != 0 : fchmodat(At(), name_.Data(), mode, 0) != 0) {
        // Left writable would be worse than not saved.
        if (fd >= 0) close(fd);
        error_ = errno;
        return 0;
    }
    error_ = error != 0 ? error : OpenInPlace(status, fileFlags_, fd);
    if (error_ == 0) pending_ = true;
    return 0;
}

AtomicReplace::~AtomicReplace() {
    Abandon();
    if (directoryFd_ >= 0) close(directoryFd_);
}

int AtomicReplace::KeepOldContent(const struct stat& old) {
    // The old content needs reading: a file the writer may only write cannot be kept.
    const int access = fcntl(targetFd_, F_GETFL);
    if (access < 0) return errno;
    if ((access & O_ACCMODE) != O_RDWR) return EACCES;
    // Beside the file; where its directory takes no new file, in the home directory, else in the
    // private temporary directory: places the user can write.
    const std::string path = name_.Data();
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    struct Place {
        int at;
        Estring name;  // the file's name there, which the copy's name begins with
    };
    std::vector<Place> places = {{At(), name_}};
    const Estring home = HomeDirectory();
    if (home.Length() > 0)
        places.push_back({AT_FDCWD, Estring((std::string(home.Data()) + "/" + base).c_str())});
    places.push_back({AT_FDCWD, Estring((std::string(GetTempDir().Data()) + "/" + base).c_str())});
    int error = 0;
    for (const Place& place : places) {
        error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; attempt++) {
            const Estring name = KeptCopyName(place.name);
            struct stat taken;
            if (fstatat(place.at, name.Data(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
            error = WriteKeptCopy(place.at, name, old);
        }
        if (!TakesNoNewFile(error)) break;
    }
    return error;
}

int AtomicReplace::WriteKeptCopy(int at, const Estring& name, const struct stat& old) {
    // Unnamed (or under a name the sweep takes) and owner-only until it is whole and synced: a kill
    // meanwhile leaves no part of it under a name that says it holds the old content.
    FileBeside copy;
    int error = at == AT_FDCWD ? copy.Create(name, 0600) : copy.Create(at, name, 0600);
    if (error != 0) return error;
    const int fd = copy.Descriptor();
    // The file's ACL only where the copy has the file's owner and group (the change succeeds exactly
    // then): under another group the group's entry would let others in.
    const bool owned = fchown(fd, old.st_uid, old.st_gid) == 0;
    error = CopyFileKeepingHoles(targetFd_, fd, [] { Step(InPlaceStep::CopyingOldContent); });
    if (error == 0 && fsync(fd) != 0) error = errno;
    // Where the ACL cannot be given (a file system without ACLs) the copy stays owner-only.
    if (error == 0 && owned) CopyAccessAcl(targetFd_, fd);
    // Held open: a write that fails part-way reads the old content back from it.
    const int held = error == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (error == 0 && held < 0) error = errno;
    if (error == 0) error = copy.Publish(false);
    if (error != 0) {
        if (held >= 0) close(held);
        copy.Abandon();
        return error;
    }
    keptFd_ = held;
    keptAt_ = at;
    keptName_ = name;
    SyncDirectory(at, DirectoryOf(name));
    Step(InPlaceStep::OldContentKept);
    return 0;
}

// A write in place failed after the target changed: the old content goes back from the copy kept
// beside (holes and all) and is synced, and then the copy is removed. Where that fails too the copy
// stays, the only whole old content there is.
int AtomicReplace::PutOldContentBack(int result) {
    if (keptFd_ >= 0 && targetFd_ >= 0 && ftruncate(targetFd_, 0) == 0 &&
        CopyFileKeepingHoles(keptFd_, targetFd_) == 0 && fsync(targetFd_) == 0)
        return DropKeptCopy(result);
    if (keptFd_ >= 0) close(keptFd_);
    keptFd_ = -1;
    return result;  // the copy stays named: Commit reports where
}

int AtomicReplace::CommitInPlace() {
    const int staging = file_.Descriptor();
    // The size from the status: the staging file's offset belongs to its StdFile.
    struct stat written;
    if (fstat(staging, &written) != 0) return errno;
    const off_t size = written.st_size;
    struct stat old;
    if (fstat(targetFd_, &old) != 0) return errno;
    // The old content whole beside the file, synced, before its first byte changes: a crash while
    // it is written in place leaves that copy. A full disk fails here, with the file untouched.
    if (int error = KeepOldContent(old)) return error;
    // The room next, without changing the file where the file system can; a full disk fails here.
    if (size > old.st_size && fallocate(targetFd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        int error = errno;
        if (error == EOPNOTSUPP) {
            // Reserved by writing where the file holds zeros or ends: only its size may change.
            error = posix_fallocate(targetFd_, 0, size);
            if (error == ENOSPC || error == EDQUOT) return PutOldContentBack(error);
        }
        if (error == ENOSPC || error == EDQUOT) return DropKeptCopy(error);
    }
    if (int error = WriteInPlace(staging, size)) return PutOldContentBack(error);
    int closed = close(targetFd_);
    targetFd_ = -1;
    if (closed != 0) return errno;
    // The new content is on the disk: the copy of the old one goes.
    return DropKeptCopy(0);
}

// The new content goes over the old where it has data; where it has holes the file gets holes
// (punched, or zeros written on a file system that cannot punch), so that a sparse file stays sparse.
int AtomicReplace::WriteInPlace(int staging, off_t size) {
    std::vector<char> buffer(1 << 20);
    bool changed = false;
    const auto firstChange = [&] {
        if (!changed) Step(InPlaceStep::WritingInPlace);
        changed = true;
    };
    for (off_t at = 0; at < size;) {
        off_t data = lseek(staging, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                data = size;  // nothing but a hole up to the end
            else if (errno == EINVAL || errno == EOPNOTSUPP)
                data = at;  // a file system that knows no holes: all of it is data
            else
                return errno;
        }
        if (data > at) {
            const off_t holeEnd = std::min(data, size);
            if (int error = MakeHole(at, holeEnd - at, buffer)) return error;
            firstChange();
            at = holeEnd;
            continue;
        }
        off_t dataEnd = lseek(staging, at, SEEK_HOLE);
        if (dataEnd < 0 || dataEnd > size) dataEnd = size;
        while (at < dataEnd) {
            const size_t want = static_cast<size_t>(std::min<off_t>(dataEnd - at, buffer.size()));
            ssize_t n = pread(staging, buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            if (int error = WriteAllAt(buffer.data(), static_cast<size_t>(n), at)) return error;
            firstChange();
            at += n;
        }
    }
    if (ftruncate(targetFd_, size) != 0) return errno;
    return fsync(targetFd_) != 0 ? errno : 0;
}

int AtomicReplace::WriteAllAt(const char* bytes, size_t length, off_t at) {
    for (size_t written = 0; written < length;) {
        const ssize_t w =
            pwrite(targetFd_, bytes + written, length - written, at + static_cast<off_t>(written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        written += static_cast<size_t>(w);
    }
    return 0;
}

int AtomicReplace::MakeHole(off_t at, off_t length, std::vector<char>& buffer) {
    if (fallocate(targetFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, length) == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    std::fill(buffer.begin(), buffer.end(), '\0');
    for (off_t done = 0; done < length;) {
        const size_t step = static_cast<size_t>(std::min<off_t>(length - done, buffer.size()));
        if (int error = WriteAllAt(buffer.data(), step, at + done)) return error;
        done += static_cast<off_t>(step);
    }
    return 0;
}

int AtomicReplace::DropKeptCopy(int result) {
    if (keptFd_ >= 0) close(keptFd_);
    keptFd_ = -1;
    if (keptName_.Length() > 0) unlinkat(keptAt_, keptName_.Data(), 0);
    keptName_ = Estring();
    return result;
}

int AtomicReplace::Commit() {
    if (error_ != 0) return error_;
    if (!pending_) return error_ = EBADF;
    // A write that failed is still recorded in the file, even if the caller went on writing.
    int result = file_.Error();
    if (result == 0) result = file_.Flush();
    // The descriptor form writes only the file that was read.
    if (result == 0) result = CheckStillExpected();
    if (result == 0 && inPlace_) {
        result = CommitInPlace();
    } else if (result == 0) {
        int closed = file_.Close();  // a descriptor of its own: its close is checked here too
        result = closed != 0 ? closed : beside_.Publish(exists_);
    }
    if (result != 0) {
        error_ = result;
        // A copy still named holds the only whole old content: it stays, and the caller can say where.
        keptCopy_ = keptName_;
        keptName_ = Estring();
        Abandon();
        return result;
    }
    file_.Close();
    pending_ = false;
    SyncDirectory(At(), directoryFd_ >= 0 ? Estring(".") : DirectoryOf(name_));
    return 0;
}

void AtomicReplace::Abandon() {
    if (keptFd_ >= 0) close(keptFd_);  // the copy itself stays where a failed commit left it
    keptFd_ = -1;
    file_.Close();
    beside_.Abandon();
    if (targetFd_ >= 0) close(targetFd_);
    targetFd_ = -1;
    pending_ = false;
}

void SetInPlaceStepHook(void (*hook)(InPlaceStep step)) {
    stepHook = hook;
}
