#include "foundation/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "foundation/estring.h"
#include "foundation/sparse_copy.h"
#include "foundation/temp_dir.h"

namespace {

// The file a chain of symbolic links ends at, also when it does not exist yet (a dangling link is
// written through, as a shell's redirection does); the path itself when it is no link. 0 or errno.
int ResolveLinks(const Estring& path, Estring& resolved) {
    std::string current = path.Data();
    for (int hops = 0; hops < 40; hops++) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            resolved = current.c_str();
            return 0;
        }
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

// A file without a name for the content that is then written in place: in the private temporary
// directory, else in the target's own directory (`directory` relative to `at`; a process that
// changed its user may not enter the private one). A descriptor, or -errno.
int OpenStagingFile(int at, const Estring& directory) {
    struct Place {
        int at;
        Estring directory;
    };
    const Place places[] = {{AT_FDCWD, GetTempDir()}, {at, directory}};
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

void AtomicReplace::Begin(const struct stat& status, const char* suffix, unsigned fileFlags) {
    if (exists_ && !S_ISREG(status.st_mode)) {
        error_ = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // only regular files are replaced
        return;
    }
    // Another name of the same file would keep the old text after a replacement.
    inPlace_ = exists_ && status.st_nlink > 1;
    if (!inPlace_) {
        error_ = directoryFd_ >= 0 ? beside_.Create(directoryFd_, name_, 0600, suffix)
                                   : beside_.Create(name_, 0600, suffix);
        if (error_ != 0) return;
        const int fd = beside_.Descriptor();
        // The new file takes the old one's owner and group where it did not get them (another user's
        // file, a directory that hands down its group); a new file that would change them is not
        // published: the old one is rewritten in place instead.
        struct stat made;
        if (exists_ && fstat(fd, &made) == 0 &&
            (made.st_uid != status.st_uid || made.st_gid != status.st_gid)) {
            if (fchown(fd, status.st_uid, status.st_gid) != 0)
                fchown(fd, static_cast<uid_t>(-1), status.st_gid);
            if (fstat(fd, &made) != 0 || made.st_uid != status.st_uid || made.st_gid != status.st_gid) {
                beside_.Abandon();
                inPlace_ = true;
            }
        }
    }
    if (inPlace_) {
        error_ = OpenInPlace(status, fileFlags);
        if (error_ != 0) return;
    } else {
        // The new file takes the old one's place, so it takes its permissions.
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

int AtomicReplace::OpenInPlace(const struct stat& status, unsigned fileFlags) {
    // Read access too where it is given: posix_fallocate reads where the file system cannot reserve.
    int fd = openat(At(), name_.Data(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(At(), name_.Data(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        close(fd);
        // The name was given to another file meanwhile.
        return directoryFd_ >= 0 ? ESTALE : EAGAIN;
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

AtomicReplace::~AtomicReplace() {
    Abandon();
    if (directoryFd_ >= 0) close(directoryFd_);
}

int AtomicReplace::KeepOldContent(const struct stat& old) {
    // The old content needs reading: a file the writer may only write cannot be kept.
    const int access = fcntl(targetFd_, F_GETFL);
    if (access < 0) return errno;
    if ((access & O_ACCMODE) != O_RDWR) return EACCES;
    int fd = -1, error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; attempt++) {
        keptName_ = KeptCopyName(name_);
        fd = openat(At(), keptName_.Data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        keptName_ = Estring();
        return error;
    }
    // Readable by whom the file itself is, where the copy could be given the file's owner and group.
    if (fchown(fd, old.st_uid, old.st_gid) == 0 || (old.st_uid == geteuid() && old.st_gid == getegid()))
        fchmod(fd, old.st_mode & 0666);
    error = CopyFileKeepingHoles(targetFd_, fd);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0) {
        // Held open: a write that fails part-way reads the old content back from it.
        keptFd_ = fd;
        SyncDirectory(At(), directoryFd_ >= 0 ? Estring(".") : DirectoryOf(name_));
        return 0;
    }
    close(fd);
    unlinkat(At(), keptName_.Data(), 0);
    keptName_ = Estring();
    return error;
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
    keptName_ = Estring();
    return result;
}

int AtomicReplace::CommitInPlace() {
    const int staging = file_.Descriptor();
    const off_t size = lseek(staging, 0, SEEK_END);
    if (size < 0) return errno;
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

int AtomicReplace::WriteInPlace(int staging, off_t size) {
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; at < size;) {
        ssize_t n = pread(staging, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        for (ssize_t written = 0; written < n;) {
            ssize_t w =
                pwrite(targetFd_, buffer.data() + written, static_cast<size_t>(n - written), at + written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            written += w;
        }
        at += n;
    }
    if (ftruncate(targetFd_, size) != 0) return errno;
    return fsync(targetFd_) != 0 ? errno : 0;
}

int AtomicReplace::DropKeptCopy(int result) {
    if (keptFd_ >= 0) close(keptFd_);
    keptFd_ = -1;
    if (keptName_.Length() > 0) unlinkat(At(), keptName_.Data(), 0);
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
