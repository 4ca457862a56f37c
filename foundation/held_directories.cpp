#include "foundation/held_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

}  // namespace

HeldDirectories::HeldDirectories(size_t maxHeld) : maxHeld_(maxHeld < 1 ? 1 : maxHeld) {}

HeldDirectories::~HeldDirectories() {
    Clear();
}

void HeldDirectories::Clear() {
    for (Level& level : levels_)
        if (level.fd >= 0) close(level.fd);
    levels_.clear();
}

size_t HeldDirectories::HeldCount() const {
    size_t count = 0;
    for (const Level& level : levels_) count += level.fd >= 0;
    return count;
}

int HeldDirectories::Open(int parentFd, const char* name, int flags, size_t parent) {
    for (;;) {
        const int fd = openat(parentFd, name, flags);
        if (fd >= 0) return fd;
        const int error = errno;
        if (error == EINTR) continue;
        // Out of descriptors: one held level less, and the open once more.
        if (!OutOfDescriptors(error) || !ReleaseOne(parent)) {
            errno = error;
            return -1;
        }
    }
}

bool HeldDirectories::ReleaseOne(size_t keep) {
    // The deepest level is the one in use; the first one is kept while others can go, since every
    // level can be reached again from it. Of the rest the one nearest the top goes first: a
    // depth-first walk comes back to the deepest ones soonest.
    const size_t deepest = levels_.empty() ? kNoLevel : levels_.size() - 1;
    for (size_t pass = 0; pass < 2; ++pass) {
        for (size_t i = pass == 0 ? 1 : 0; i < levels_.size(); ++i) {
            if (i == keep || i == deepest || levels_[i].fd < 0) continue;
            close(levels_[i].fd);
            levels_[i].fd = -1;
            return true;
        }
    }
    return false;
}

void HeldDirectories::Hold(size_t level, int fd, size_t keep) {
    if (fd >= ceiling_ && ReleaseOne(keep)) {
        // Into the number just freed, so that the next open finds none below the ceiling either.
        const int lower = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lower >= 0 && lower < fd) {
            close(fd);
            fd = lower;
        } else if (lower >= 0) {
            close(lower);
        }
    }
    levels_[level].fd = fd;
    while (HeldCount() > maxHeld_ && ReleaseOne(keep)) {
    }
}

int HeldDirectories::OpenLevel(size_t index, int parentFd) {
    Level& level = levels_[index];
    const int flags = kDirectoryFlags | (level.followLink ? 0 : O_NOFOLLOW);
    const int fd = level.byPath ? Open(AT_FDCWD, level.name.c_str(), flags, kNoLevel)
                                : Open(parentFd, level.name.c_str(), flags, index - 1);
    if (fd < 0) return errno;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (status.st_dev != level.device || status.st_ino != level.inode) {
        close(fd);
        return ESTALE;
    }
    Hold(index, fd, index);
    return 0;
}

int HeldDirectories::Reach(size_t index) {
    if (index >= levels_.size()) {
        errno = ENOENT;
        return -1;
    }
    if (levels_[index].fd >= 0) return levels_[index].fd;
    // The nearest level above that is open, or one that is reached by its path.
    size_t from = index;
    while (from > 0 && levels_[from].fd < 0 && !levels_[from].byPath) --from;
    if (levels_[from].fd < 0) {
        // A first level is always reached by its path.
        const int error = OpenLevel(from, AT_FDCWD);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    for (size_t i = from + 1; i <= index; ++i) {
        const int parent = levels_[i - 1].fd;
        if (parent < 0) {  // closed for want of descriptors on the way down
            errno = EMFILE;
            return -1;
        }
        const int error = OpenLevel(i, parent);
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return levels_[index].fd;
}

int HeldDirectories::Deepest() {
    if (levels_.empty()) {
        errno = ENOENT;
        return -1;
    }
    return Reach(levels_.size() - 1);
}

int HeldDirectories::AddDeepest(int fd, Level level) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    level.device = status.st_dev;
    level.inode = status.st_ino;
    levels_.push_back(std::move(level));
    Hold(levels_.size() - 1, fd, levels_.size() - 1);
    return 0;
}

int HeldDirectories::Enter(const char* name) {
    if (levels_.empty()) return EnterPath(name, false);
    const int parent = Deepest();
    if (parent < 0) return errno;
    const int fd = Open(parent, name, kDirectoryFlags | O_NOFOLLOW, levels_.size() - 1);
    if (fd < 0) return errno;
    Level level;
    level.name = name;
    return AddDeepest(fd, std::move(level));
}

int HeldDirectories::EnterPath(const char* path, bool followLink) {
    const int fd = Open(AT_FDCWD, path, kDirectoryFlags | (followLink ? 0 : O_NOFOLLOW), kNoLevel);
    if (fd < 0) return errno;
    Level level;
    level.name = path;
    level.byPath = true;
    level.followLink = followLink;
    return AddDeepest(fd, std::move(level));
}

int HeldDirectories::EnterOpen(int fd, const char* path) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno;
    Level level;
    level.name = path;
    level.byPath = true;
    return AddDeepest(own, std::move(level));
}

void HeldDirectories::Leave() {
    if (levels_.empty()) return;
    Level left = std::move(levels_.back());
    levels_.pop_back();
    if (left.fd >= 0 && !levels_.empty() && levels_.back().fd < 0 && !left.byPath) {
        // The level above is its parent: the way back up costs one open, not a walk from the top.
        // Only the directory recorded there is kept; another goes, and the level is reached again
        // from above when it is needed.
        const int fd = openat(left.fd, "..", kDirectoryFlags | O_NOFOLLOW);
        struct stat status;
        if (fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == levels_.back().device &&
            status.st_ino == levels_.back().inode)
            Hold(levels_.size() - 1, fd, levels_.size() - 1);
        else if (fd >= 0)
            close(fd);
    }
    if (left.fd >= 0) close(left.fd);
}

bool HeldDirectories::FreeDescriptorFor(int error) {
    return OutOfDescriptors(error) && ReleaseOne(kNoLevel);
}
