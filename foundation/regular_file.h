#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Opens a file that the program reads by its own choice (settings, menus, tree data, search and
// replace, archives...) only when it is a regular file, so that nothing found in such a place can
// block the program: a FIFO, a device, a socket or a directory is refused at once, before it is
// opened where the name already shows its kind, and after the open when the name was swapped
// meanwhile. The open itself never waits (O_NONBLOCK, cleared again before the answer) and never
// takes a terminal (O_NOCTTY).
//
// `flags` are open(2) flags: the access mode and O_CLOEXEC, O_NOFOLLOW, O_CREAT, O_TRUNC as the
// caller needs them (a file that does not exist yet is created as usual). Answers 0 with the
// descriptor in fd, or an errno value with fd -1: EISDIR for a directory, ENXIO ("No such device or
// address", what the kernel itself answers for a socket) for a FIFO, a device or a socket, else the
// error of the failing call (ELOOP for a link refused by O_NOFOLLOW).
int OpenRegularFile(const char* path, int& fd, int flags = O_RDONLY | O_CLOEXEC, mode_t mode = 0600);

// OpenRegularFile for the entry `name` of the open directory `directoryFd` (AT_FDCWD: name is a
// path, as above), with the status of the file opened in `status`. With `listedRegular` the caller's
// directory record already says a regular file, and the look before the open is left out: a name
// swapped for something else meanwhile is still refused by the status after the open, which never
// waits (O_NONBLOCK). A descriptor opened so for reading only keeps O_NONBLOCK, which reads of a
// regular file do not heed.
int OpenRegularFileAt(int directoryFd, const char* name, int& fd, int flags, mode_t mode, struct stat& status,
                      bool listedRegular = false);

// The answer of OpenRegularFile for a file of this mode (st_mode): 0 for a regular file.
int RegularFileError(mode_t mode);
