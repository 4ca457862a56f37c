/*
 * Makes a private directory on first use, hands out paths in it, and removes it at exit or on
 * request. Its path and the pid that made it are shared under one mutex: GetTempDir sets them,
 * RemoveLocked clears the path, and the next GetTempDir starts afresh. RemoveDirectoryTree reuses
 * the same descriptor-based walk for a caller's path.
 */
#include "foundation/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/paths.h"

namespace {

std::mutex directory_lock;
std::string directory;  // empty until made
pid_t owner = 0;        // the process that made it: a forked child that exits must not remove it

// Removes a tree relative to open directories, so that any depth goes; links are removed, never
// followed.
void RemoveTreeAt(int parent, const char* name) {
    // Flags 0 removes files and links but not a directory, which falls through to the walk.
    if (unlinkat(parent, name, 0) == 0) return;
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent* record = readdir(dir)) {
        if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0)
            RemoveTreeAt(dirfd(dir), record->d_name);
    }
    closedir(dir);
    unlinkat(parent, name, AT_REMOVEDIR);
}

// The caller holds directory_lock, as the mutex is not recursive. A forked child just forgets the
// path.
void RemoveLocked() {
    if (directory.empty()) return;
    if (owner == getpid()) {
        RemoveTreeAt(AT_FDCWD, directory.c_str());
    }
    directory.clear();
}

void RemoveAtExit() {
    std::lock_guard<std::mutex> hold(directory_lock);
    RemoveLocked();
}

}  // namespace

Estring GetTempDir() {
    std::lock_guard<std::mutex> hold(directory_lock);
    if (directory.empty()) {
        Westring base(GetTempBaseDir().Data());
        // The current directory follows the panels, so a relative base is fixed now.
        if (CanonicalisePath(base, nullptr) != 0) return GetTempBaseDir();
        std::string pattern = std::string(base.ToUtf8().Data());
        if (pattern.size() > 1) pattern += '/';
        pattern += "yv-XXXXXX";
        // mkdtemp writes the final name over the Xs in pattern.
        if (!mkdtemp(pattern.data())) return GetTempBaseDir();
        directory = pattern;
        owner = getpid();
        static bool registered = false;
        // One handler serves directories made later too; a failed atexit is tried again with the
        // next one.
        if (!registered) registered = atexit(RemoveAtExit) == 0;
    }
    return Estring(directory.c_str());
}

Westring TempFilePath(const wchar_t* name) {
    Westring path(GetTempDir().Data());
    path += Westring(L"/");
    path += Westring(name);
    return path;
}

int CreateTempFile(const wchar_t* name, StdFile& file, unsigned extraFlags) {
    Westring path = TempFilePath(name);
    return file.Open(path.Data(), SF_WRITE | SF_EXCLUSIVE | extraFlags);
}

void RemoveTempDir() {
    std::lock_guard<std::mutex> hold(directory_lock);
    RemoveLocked();
}

int RemoveDirectoryTree(const wchar_t* path) {
    const Estring bytes = Westring(path).ToUtf8();
    RemoveTreeAt(AT_FDCWD, bytes.Data());
    struct stat status;
    // The walk reports nothing, so the outcome is read here: a path that never existed also gives
    // 0.
    if (lstat(bytes.Data(), &status) != 0) return errno == ENOENT ? 0 : errno;
    return ENOTEMPTY;
}
