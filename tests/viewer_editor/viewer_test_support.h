/*
 * Gives tests a temporary directory that lasts as long as its TempDir object, and a short way to
 * make a Westring.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/settings.h"
#include "foundation/westring.h"

// A private directory for the test's files, removed with them.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/yv-viewer-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        // The destructor recognises this fallback and leaves the shared /tmp alone.
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (path_ != "/tmp" && system(command.c_str()) != 0) perror("rm");
    }
    // A copy's destructor would delete the directory while the original still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = path_ + "/" + name;
        // Truncating keeps the inode of an existing file, which tests of change detection rely on.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) perror("write");
            close(fd);
        }
        return file;
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline Westring W(const std::string& utf8) {
    return Westring(utf8.c_str());
}
