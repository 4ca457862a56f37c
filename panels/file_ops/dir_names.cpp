#include "panels/file_ops/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads the names and closes the directory stream.
int ReadNames(DIR* dir, std::vector<DirName>& names) {
    errno = 0;
    while (struct dirent* record = readdir(dir)) {
        if (std::strcmp(record->d_name, ".") == 0 || std::strcmp(record->d_name, "..") == 0) continue;
        names.push_back({record->d_name, record->d_type});
    }
    int error = errno;
    closedir(dir);
    return error;
}

}  // namespace

int ListDirectory(const Estring& path, std::vector<DirName>& names) {
    names.clear();
    DIR* dir = opendir(path.Data());
    if (!dir) return errno;
    return ReadNames(dir, names);
}

int ListDirectoryAt(int directory, std::vector<DirName>& names) {
    names.clear();
    int copy = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0 && errno == EACCES) {
        // "." is looked up in the directory, which needs search permission: one that may be read
        // but not searched (mode 0400) is opened again through its descriptor's own name, a new
        // open file (so the offset of the caller's stays its own).
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", directory);
        copy = open(self, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (copy < 0) errno = EACCES;
    }
    if (copy < 0) return errno;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        int error = errno;
        close(copy);
        return error;
    }
    return ReadNames(dir, names);
}
