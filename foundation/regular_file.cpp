#include "foundation/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int RegularFileError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : ENXIO;
}

int OpenRegularFile(const char* path, int& fd, int flags, mode_t mode) {
    fd = -1;
    // Looking first spares a device the side effects of being opened (a tape rewinds, a watchdog
    // starts) and a FIFO's writer the wake-up of a reader that goes away at once.
    struct stat status;
    const int looked = (flags & O_NOFOLLOW) ? lstat(path, &status) : stat(path, &status);
    if (looked == 0 && !S_ISLNK(status.st_mode)) {
        if (int refused = RegularFileError(status.st_mode)) return refused;
    }
    int opened;
    do {
        opened = ::open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno;
    int error = fstat(opened, &status) == 0 ? RegularFileError(status.st_mode) : errno;
    if (error == 0) {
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
