#include "panels/directory_stack.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool OutOfDescriptors(int code) {
    return code == EMFILE || code == ENFILE;
}

// The descriptor a directory is read through: one that leaves its access time as it was (a copy
// after the walk keeps the times it then finds), where the kernel allows it (to the directory's
// owner); otherwise an ordinary one.
int OpenToRead(int directory) {
    const int fd = openat(directory, ".", kOpenFlags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return openat(directory, ".", kOpenFlags);
}

}  // namespace

CDirectoryStack::~CDirectoryStack() {
    for (Level& level : levels_)
        if (level.fd >= 0) close(level.fd);
}

bool CDirectoryStack::ReleaseOldest() {
    // Half of the open levels below the top: the walk goes on for as long again before the next round.
    size_t open = 0;
    for (size_t i = 0; i + 1 < levels_.size(); i++)
        if (levels_[i].fd >= 0) open++;
    if (open == 0) return false;
    size_t release = open / 2 > 0 ? open / 2 : 1;
    for (size_t i = 0; i + 1 < levels_.size() && release > 0; i++) {
        if (levels_[i].fd < 0) continue;
        close(levels_[i].fd);
        levels_[i].fd = -1;
        release--;
    }
    return true;
}

int CDirectoryStack::Push(const Estring& name) {
    const int parent = levels_.empty() ? AT_FDCWD : levels_.back().fd;
    int fd;
    for (;;) {
        fd = openat(parent, name.Data(), kOpenFlags);
        if (fd >= 0) break;
        const int code = errno;
        if (!OutOfDescriptors(code) || !ReleaseOldest()) return code;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int code = errno;
        close(fd);
        return code;
    }
    levels_.push_back(Level{fd, status.st_dev, status.st_ino});
    return 0;
}

int CDirectoryStack::Pop() {
    if (levels_.empty()) return 0;
    int code = 0;
    if (levels_.size() > 1 && levels_[levels_.size() - 2].fd < 0) {
        Level& below = levels_[levels_.size() - 2];
        int fd;
        for (;;) {
            fd = openat(levels_.back().fd, "..", kOpenFlags);
            if (fd >= 0) break;
            code = errno;
            if (!OutOfDescriptors(code) || !ReleaseOldest()) break;
        }
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == below.device &&
            status.st_ino == below.inode) {
            below.fd = fd;
            code = 0;
        } else {
            if (fd >= 0) close(fd);
            if (code == 0) code = ENOENT;  // the directory was moved away meanwhile
        }
    }
    if (levels_.back().fd >= 0) close(levels_.back().fd);
    levels_.pop_back();
    return code;
}

int CDirectoryStack::ReadNames(std::vector<Estring>& names) {
    names.clear();
    int listing;
    for (;;) {
        listing = OpenToRead(Top());
        if (listing >= 0) break;
        const int code = errno;
        if (!OutOfDescriptors(code) || !ReleaseOldest()) return code;
    }
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        const int code = errno;
        close(listing);
        return code;
    }
    errno = 0;
    while (dirent* record = readdir(dir)) {
        const char* name = record->d_name;
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) names.emplace_back(name);
        errno = 0;
    }
    const int code = errno;
    closedir(dir);
    return code;
}
