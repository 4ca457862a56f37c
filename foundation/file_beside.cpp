#include "foundation/file_beside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr int kRandomLetters = 6;
constexpr const char kMarker[] = ".yv-";
constexpr const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The suffixes of the names made beside: the sweep recognises exactly these.
constexpr const char* kSuffixes[] = {".tmp", ".yvsave", ".yv@@@.tmp", "!!!"};
constexpr time_t kNewbornAge = 3600;  // a file with no permission bits yet is being made
// The mark on a file this program named beside: only this program writes the attribute, and its
// value names the very file (inode number and name), so that a copy of it elsewhere is no match.
constexpr const char kMarkAttribute[] = "user.yorvane.beside";

using FileKey = std::pair<dev_t, ino_t>;

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

// Files that a FileBeside of this process has open: the sweep never takes them, also where a lock
// would not tell (POSIX-emulated flock on NFS lets a process take its own lock again).
std::set<FileKey>& LiveFiles() {
    static std::set<FileKey> files;
    return files;
}

// Directories by path and identity: a new directory of an old name, or an old inode number under
// a new name, is another directory.
std::set<std::pair<std::string, FileKey>>& SweptDirectories() {
    static std::set<std::pair<std::string, FileKey>> directories;
    return directories;
}

bool unnamedAllowed = true;

FileKey KeyOf(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

void AddLive(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return;
    std::lock_guard<std::mutex> guard(Lock());
    LiveFiles().insert(KeyOf(status));
}

void RemoveLive(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return;
    std::lock_guard<std::mutex> guard(Lock());
    LiveFiles().erase(KeyOf(status));
}

bool IsLive(const struct stat& status) {
    std::lock_guard<std::mutex> guard(Lock());
    return LiveFiles().count(KeyOf(status)) != 0;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomName(const std::string& destination, const char* suffix) {
    static std::mt19937 random{std::random_device{}()};
    std::string directory = DirectoryOf(destination), name = NameOf(destination);
    // The name beside must fit where the destination's name fits.
    const size_t extra = std::strlen(kMarker) + kRandomLetters + std::strlen(suffix);
    if (name.size() + extra > NAME_MAX) name.resize(NAME_MAX > extra ? NAME_MAX - extra : 0);
    std::string result = (destination.find('/') == std::string::npos ? std::string() : directory + "/");
    result += name + kMarker;
    std::lock_guard<std::mutex> guard(Lock());
    for (int i = 0; i < kRandomLetters; i++) result += kLetters[random() % (sizeof kLetters - 1)];
    return result + suffix;
}

bool IsLetter(char c) {
    return std::strchr(kLetters, c) != nullptr && c != 0;
}

bool EndsWith(const std::string& text, const char* end) {
    size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

bool LettersAt(const std::string& text, size_t start, size_t count) {
    if (start + count > text.size()) return false;
    for (size_t i = start; i < start + count; i++)
        if (!IsLetter(text[i])) return false;
    return true;
}

// The names a write beside makes: "name.yv-XXXXXX" + one of the suffixes. Only a first look: the
// mark decides.
bool IsNameBeside(const std::string& name) {
    for (const char* suffix : kSuffixes) {
        if (!EndsWith(name, suffix)) continue;
        const size_t end = name.size() - std::strlen(suffix);
        const size_t marker = std::strlen(kMarker);
        if (end >= marker + kRandomLetters + 1 && LettersAt(name, end - kRandomLetters, kRandomLetters) &&
            name.compare(end - kRandomLetters - marker, marker, kMarker) == 0)
            return true;
    }
    return false;
}

std::string MarkValue(ino_t inode, const std::string& name) {
    return "yv-beside " + std::to_string(static_cast<unsigned long long>(inode)) + " " + name;
}

// True when the open file carries the mark of this program for the name it has.
bool CarriesMark(int fd, const struct stat& status, const std::string& name) {
    const std::string expected = MarkValue(status.st_ino, name);
    std::string value(expected.size() + 1, '\0');
    ssize_t n = fgetxattr(fd, kMarkAttribute, &value[0], value.size());
    return n == static_cast<ssize_t>(expected.size()) && value.compare(0, expected.size(), expected) == 0;
}

// Sweeps the directory (`directory` relative to `at`) the first time this process names a file
// beside there.
void SweepOnce(int at, const std::string& directory) {
    int fd = openat(at, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    bool first = false;
    if (fstat(fd, &status) == 0) {
        std::lock_guard<std::mutex> guard(Lock());
        first = SweptDirectories().insert({at == AT_FDCWD ? directory : std::string(), KeyOf(status)}).second;
    }
    if (first) RemoveStaleFilesBeside(fd);
    close(fd);
}

// How an unnamed file gets its name: linkat of the descriptor itself (AT_EMPTY_PATH) needs a
// privilege; the /proc/self/fd form works for every user. -1 not yet known, 0 /proc, 1 the descriptor.
std::atomic<int> linkForm{-1};

bool UnnamedFilesUsable() {
    static const bool procMounted = access("/proc/self/fd", X_OK) == 0;
    return unnamedAllowed && (procMounted || geteuid() == 0);
}

}  // namespace

bool IsBesideMark(const char* attribute) {
    return std::strcmp(attribute, kMarkAttribute) == 0;
}

void AllowUnnamedFiles(bool allowed) {
    unnamedAllowed = allowed;
}

int RemoveStaleFilesBeside(const Estring& directory) {
    int fd = open(directory.Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int removed = RemoveStaleFilesBeside(fd);
    close(fd);
    return removed;
}

int RemoveStaleFilesBeside(int directoryFd) {
    int listing = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return 0;
    }
    int removed = 0;
    const time_t now = time(nullptr);
    while (dirent* record = readdir(dir)) {
        const std::string name = record->d_name;
        if (!IsNameBeside(name)) continue;
        struct stat status;
        if (fstatat(directoryFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid() || IsLive(status))
            continue;
        if ((status.st_mode & 07777) == 0 && now - status.st_mtime < kNewbornAge) continue;
        int fd = openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            fd = openat(directoryFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, again;
        // Ours: the mark for this very file and name. Held by its writer: alive. Free: the writer is
        // gone (the lock goes with its last descriptor).
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && KeyOf(opened) == KeyOf(status) &&
            CarriesMark(fd, opened, name) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(directoryFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
            KeyOf(again) == KeyOf(opened) && unlinkat(directoryFd, name.c_str(), 0) == 0)
            removed++;
        close(fd);
    }
    closedir(dir);
    return removed;
}

// The process's umask without changing it (umask() itself would, for a moment, for every thread).
mode_t CurrentUmask() {
    mode_t mask = 022;
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value;
        while (fgets(line, sizeof line, status))
            if (sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
        fclose(status);
    }
    return mask;
}

FileBeside::~FileBeside() {
    Abandon();
    if (ownsDirectory_) close(directoryFd_);
}

void FileBeside::Reset(const Estring& destination, const char* suffix) {
    Abandon();
    if (ownsDirectory_) close(directoryFd_);
    directoryFd_ = -1;
    ownsDirectory_ = false;
    destination_ = destination;
    suffix_ = suffix ? suffix : ".tmp";
}

int FileBeside::Create(const Estring& destination, mode_t mode, const char* suffix) {
    Reset(destination, suffix);
    return CreateIn(DirectoryOf(destination.Data()), mode);
}

int FileBeside::Create(int directoryFd, const Estring& name, mode_t mode, const char* suffix, bool borrow) {
    Reset(name, suffix);
    if (name.Length() == 0 || name.Find('/') >= 0 || name == "." || name == "..") return EINVAL;
    if (borrow) {
        directoryFd_ = directoryFd;
    } else {
        directoryFd_ = fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
        if (directoryFd_ < 0) return errno;
        ownsDirectory_ = true;
    }
    return CreateIn(".", mode);
}

int FileBeside::CreateIn(const std::string& directory, mode_t mode) {
    temporary_ = Estring();
    if (UnnamedFilesUsable()) {
        int fd;
        do {
            // No name, so no other process can open it: made with its bits at once. The umask may
            // have taken some, which are then given back.
            fd = openat(At(), directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fd_ = fd;
            unnamed_ = true;
            struct stat made;
            const bool whole = umask_ >= 0 ? (mode & ~0777) == 0 && (mode & umask_) == 0
                                           : fstat(fd_, &made) == 0 && (made.st_mode & 07777) == mode;
            if (!whole && fchmod(fd_, mode) != 0) {
                int error = errno;
                Abandon();
                return error;
            }
            return 0;
        }
        // The file systems without unnamed files (FAT, CIFS, NFS) say so in one of these ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    return MakeNamed(mode);
}

void FileBeside::MarkAs(const Estring& name) {
    struct stat status;
    const std::string value = fstat(fd_, &status) == 0 ? MarkValue(status.st_ino, NameOf(name.Data())) : "";
    // Where the file system keeps no attributes the file stays unmarked: the sweep leaves it.
    marked_ = !value.empty() && fsetxattr(fd_, kMarkAttribute, value.data(), value.size(), 0) == 0;
}

void FileBeside::Unmark() {
    if (marked_) fremovexattr(fd_, kMarkAttribute);
    marked_ = false;
}

int FileBeside::MakeNamed(mode_t mode) {
    SweepOnce(At(), directoryFd_ >= 0 ? "." : DirectoryOf(destination_.Data()));
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; attempt++) {
        std::string name = RandomName(destination_.Data(), suffix_);
        // No permission bits until the lock is held and the mark set: the sweep leaves such a
        // newborn file alone, and a marked file is always locked while its writer lives.
        int fd = openat(At(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        fd_ = fd;
        unnamed_ = false;
        temporary_ = name.c_str();
        AddLive(fd_);
        live_ = true;
        if (flock(fd_, LOCK_EX) != 0) {
            error = errno;
            Abandon();
            return error;
        }
        MarkAs(temporary_);
        if (fchmod(fd_, mode) != 0) {
            error = errno;
            Abandon();
            return error;
        }
        return 0;
    }
    return error;
}

int FileBeside::LinkUnnamed(const Estring& name) {
    if (linkForm.load() != 0) {
        if (linkat(fd_, "", At(), name.Data(), AT_EMPTY_PATH) == 0) {
            linkForm = 1;
            return 0;
        }
        if (errno != ENOENT) return errno;
        // Not privileged (linkat answers ENOENT then), or no longer: the form for every user.
        if (linkForm.load() == -1) linkForm = 0;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, path, At(), name.Data(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The named file takes the destination's name only where nothing is.
int FileBeside::NameAsNew() {
    if (renameat2(At(), temporary_.Data(), At(), destination_.Data(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    if (linkat(At(), temporary_.Data(), At(), destination_.Data(), 0) == 0) {
        unlinkat(At(), temporary_.Data(), 0);
        return 0;
    }
    error = errno;
    if (error == EEXIST) return error;
    // Neither a rename that refuses to replace nor a hard link: look, then rename.
    struct stat status;
    if (fstatat(At(), destination_.Data(), &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(At(), temporary_.Data(), At(), destination_.Data()) == 0 ? 0 : errno;
}

int FileBeside::Publish(bool replace, bool sync) {
    if (fd_ < 0) return EBADF;
    int error = 0;
    if (sync && fsync(fd_) != 0) error = errno;
    if (error == 0 && unnamed_ && !replace) {
        // A new file without a name: linked, then closed and checked; a close that fails takes the
        // new name away again (it was this file's alone). The file systems of unnamed files report
        // no write errors at the close, so this costs no safety, and a copy of many small files
        // two calls each.
        error = LinkUnnamed(destination_);
        if (error != 0) {
            Abandon();
            return error;
        }
        unnamed_ = false;
        int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) {
            error = errno;
            unlinkat(At(), destination_.Data(), 0);
            return error;
        }
        return 0;
    }
    // The close is checked before the file is named (some file systems report write errors only
    // there); a second descriptor keeps the file and its lock meanwhile.
    int keep = error == 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    if (error == 0 && keep < 0) error = errno;
    if (error == 0) {
        int closed = close(fd_);
        fd_ = keep;
        if (closed != 0) error = errno;
        // Where flock is emulated by POSIX locks (NFS), any close dropped the lock: taken again.
        if (error == 0 && !unnamed_ && flock(fd_, LOCK_EX) != 0) error = errno;
    }
    if (error != 0) {
        Abandon();
        return error;
    }
    if (unnamed_ && !replace) {
        error = LinkUnnamed(destination_);
        if (error == 0) unnamed_ = false;
    } else if (unnamed_) {
        // No system call links over a name: a name beside, at once renamed over the destination.
        // Locked and marked before it is named, so that the sweep leaves it alone for that moment
        // and takes it if the process dies then.
        SweepOnce(At(), directoryFd_ >= 0 ? "." : DirectoryOf(destination_.Data()));
        AddLive(fd_);
        live_ = true;
        error = flock(fd_, LOCK_EX) == 0 ? EEXIST : errno;
        for (int attempt = 0; attempt < 100 && error == EEXIST; attempt++) {
            Estring name = RandomName(destination_.Data(), suffix_).c_str();
            MarkAs(name);
            error = LinkUnnamed(name);
            if (error == 0) {
                temporary_ = name;
                unnamed_ = false;
            }
        }
        if (error == 0 && renameat(At(), temporary_.Data(), At(), destination_.Data()) != 0) error = errno;
    } else {
        error = replace ? (renameat(At(), temporary_.Data(), At(), destination_.Data()) == 0 ? 0 : errno)
                        : NameAsNew();
    }
    if (error != 0) {
        Abandon();
        return error;
    }
    // Published: the file is the user's now and no longer carries the mark (until then the mark
    // names the name beside, which the published file no longer has).
    Unmark();
    temporary_ = Estring();
    if (live_) RemoveLive(fd_);
    live_ = false;
    close(fd_);
    fd_ = -1;
    return 0;
}

void FileBeside::Abandon() {
    if (fd_ < 0) return;
    if (!unnamed_ && temporary_.Length() > 0) unlinkat(At(), temporary_.Data(), 0);
    temporary_ = Estring();
    unnamed_ = false;
    marked_ = false;
    if (live_) RemoveLive(fd_);
    live_ = false;
    close(fd_);
    fd_ = -1;
}
