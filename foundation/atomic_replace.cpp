#include "foundation/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "foundation/estring.h"
#include "foundation/file_system.h"

namespace {

// The file a chain of symbolic links ends at; the path itself when it is no link or leads nowhere.
Estring ResolveLinks(const Estring& path) {
    struct stat status;
    if (lstat(path.Data(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    const Estring resolved = RealPath(path);
    return resolved.Length() > 0 ? resolved : path;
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

void SyncDirectoryOf(const Estring& path) {
    Estring directory = path;
    int slash = -1;
    for (int i = 0; directory[i]; ++i)
        if (directory[i] == '/') slash = i;
    directory = slash > 0 ? path.Left(slash) : Estring(slash == 0 ? "/" : ".");
    int fd = open(directory.Data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // durability of the rename; its failure does not undo the replacement
    close(fd);
}

}  // namespace

AtomicReplace::AtomicReplace(const wchar_t* target, const char* suffix, unsigned fileFlags) {
    Estring resolved = ResolveLinks(Westring(target).ToUtf8());
    target_ = Westring(resolved.Data());

    struct stat status;
    bool exists = stat(resolved.Data(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode)) {
        error_ = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;  // only regular files are replaced
        return;
    }

    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        Estring name = resolved + ".";
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        name += suffix ? suffix : ".tmp";
        temporary_ = Westring(name.Data());
        error_ = file_.Open(temporary_.Data(), SF_WRITE | SF_EXCLUSIVE | fileFlags);
        if (error_ != EEXIST) break;
    }
    if (error_ != 0) return;
    pending_ = true;

    // The new file takes the old one's place, so it takes its permissions and, when allowed, owner.
    mode_t mode = exists ? (status.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (exists && (status.st_uid != geteuid() || status.st_gid != getegid())) {
        // Not allowed to give it away: keep at least the group where possible.
        if (fchown(file_.Descriptor(), status.st_uid, status.st_gid) != 0 &&
            fchown(file_.Descriptor(), static_cast<uid_t>(-1), status.st_gid) != 0) {
            // the file stays ours, as a new file would be
        }
    }
    if (fchmod(file_.Descriptor(), mode) != 0) error_ = errno;
    if (error_ != 0) Abandon();
}

AtomicReplace::~AtomicReplace() {
    Abandon();
}

int AtomicReplace::Commit() {
    if (error_ != 0) return error_;
    if (!pending_) return error_ = EBADF;
    // A write that failed is still recorded in the file, even if the caller went on writing.
    int result = file_.Error();
    if (result == 0) result = file_.Flush();
    if (result == 0 && fsync(file_.Descriptor()) != 0) result = errno;
    int closed = file_.Close();
    if (result == 0) result = closed;
    Estring temporary = temporary_.ToUtf8();
    if (result == 0 && rename(temporary.Data(), target_.ToUtf8().Data()) != 0) result = errno;
    if (result != 0) {
        error_ = result;
        Abandon();
        return result;
    }
    pending_ = false;
    SyncDirectoryOf(target_.ToUtf8());
    return 0;
}

void AtomicReplace::Abandon() {
    if (!pending_) return;
    file_.Close();
    unlink(temporary_.ToUtf8().Data());
    pending_ = false;
}
