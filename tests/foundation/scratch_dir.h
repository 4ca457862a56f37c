#pragma once

// Test helpers for file-system tests: a private scratch directory removed with everything in it,
// and a way to run a check as an unprivileged user (the tests themselves run as root).

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/yv-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~ScratchDir() {
        if (!path_.empty()) RemoveTreeAt(AT_FDCWD, path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file with the given bytes; answers its path.
    std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const {
        std::string file = *this / name;
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) perror("write");
            close(fd);
        }
        return file;
    }

private:
    // Relative to open directories, so that trees deeper than PATH_MAX go too; links are not followed.
    static void RemoveTreeAt(int parent, const char* name) {
        if (unlinkat(parent, name, 0) == 0) return;
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        fchmod(fd, 0700);
        DIR* dir = fdopendir(fd);
        if (!dir) {
            close(fd);
            return;
        }
        while (struct dirent* record = readdir(dir)) {
            if (strcmp(record->d_name, ".") != 0 && strcmp(record->d_name, "..") != 0)
                RemoveTreeAt(dirfd(dir), record->d_name);
        }
        closedir(dir);
        unlinkat(parent, name, AT_REMOVEDIR);
    }

    std::string path_;
};

// The names in a directory other than "." and "..", sorted; empty when it cannot be read.
inline std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* record = readdir(dir))
            if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0)
                names.push_back(record->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, n);
    close(fd);
    return bytes;
}

// Runs the check in a forked child that has dropped to uid/gid 65534; the check answers true for
// success. Answers the child's verdict.
inline bool RunAsNobody(const std::function<bool()>& check) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
