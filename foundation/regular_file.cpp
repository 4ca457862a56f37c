#include "foundation/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int RegularFileError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

int OpenRegularFile(const char* path, int& fd, int flags, mode_t mode) {
    struct stat status;
    return OpenRegularFileAt(AT_FDCWD, path, fd, flags, mode, status);
}

int OpenRegularFileAt(int directoryFd, const char* name, int& fd, int flags, mode_t mode, struct stat& status,
                      bool listedRegular) {
    fd = -1;
    // Looking first spares a device the side effects of being opened (a tape rewinds, a watchdog
    // starts) and a FIFO's writer the wake-up of a reader that goes away at once.
    if (!listedRegular) {
        const int looked =
            fstatat(directoryFd, name, &status, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0);
        if (looked == 0 && !S_ISLNK(status.st_mode)) {
            if (int refused = RegularFileError(status.st_mode)) return refused;
        }
    }
    int opened;
    do {
        opened = ::openat(directoryFd, name, flags | O_NONBLOCK | O_NOCTTY, mode);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    int error = fstat(opened, &status) == 0 ? RegularFileError(status.st_mode) : errno;
    const bool keepNonBlocking = listedRegular && (flags & O_ACCMODE) == O_RDONLY;
    if (error == 0 && !keepNonBlocking) {
        // F_SETFL takes only the status flags of the value: those given, less O_NONBLOCK.
        if (fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        close(opened);
        return error;
    }
    fd = opened;
    return 0;
}
