#include "foundation/regular_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/block_file.h"
#include "foundation/std_file.h"
#include "tests/foundation/bounded_child.h"
#include "tests/foundation/scratch_dir.h"

namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A directory with one name of every kind that a FIFO-style open could wait on or read for ever.
struct SpecialFiles {
    ScratchDir dir;
    std::string regular = dir.Write("regular", "abc");
    std::string empty = dir.Write("empty", "");
    std::string fifo = dir / "fifo";
    std::string zero = dir / "zero";
    std::string socket = dir / "socket";
    std::string link = dir / "link";
    int socketFd = -1;

    SpecialFiles() {
        mkfifo(fifo.c_str(), 0644);
        symlink("/dev/zero", zero.c_str());
        symlink(regular.c_str(), link.c_str());
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        if (bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) perror("bind");
        listen(socketFd, 1);
    }
    ~SpecialFiles() { close(socketFd); }
};

// The first bytes read from the descriptor after it was handed over blocking, or the error.
int OpenAndRead(const std::string& path, int flags) {
    int fd = -2;
    const int error = OpenRegularFile(path.c_str(), fd, flags);
    if (error != 0) return fd == -1 ? error : -1000;
    const int status = fcntl(fd, F_GETFL);
    char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    close(fd);
    if (status < 0 || (status & O_NONBLOCK)) return -1001;  // must be blocking again
    return n == 1 ? 1000 + static_cast<unsigned char>(byte) : 1000;
}

}  // namespace

// Only regular files open, and every other kind answers at once with its own error.
TEST(RegularFile, OpensOnlyRegularFilesAndNeverWaits) {
    SpecialFiles files;
    const struct {
        std::string path;
        int flags;
        int answer;  // an errno value, or 1000 plus the first byte read (1000 alone: nothing)
    } cases[] = {
        {files.regular, O_RDONLY | O_CLOEXEC, 1000 + 'a'},
        {files.empty, O_RDONLY | O_CLOEXEC, 1000},
        {files.fifo, O_RDONLY | O_CLOEXEC, ENXIO},
        {files.fifo, O_RDWR | O_CLOEXEC, ENXIO},
        {files.zero, O_RDONLY | O_CLOEXEC, ENXIO},
        {files.zero, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, ELOOP},
        {files.dir.Path(), O_RDONLY | O_CLOEXEC, EISDIR},
        {files.socket, O_RDONLY | O_CLOEXEC, ENXIO},
        {"/proc/self/status", O_RDONLY | O_CLOEXEC, 1000 + 'N'},
        {files.link, O_RDONLY | O_CLOEXEC, 1000 + 'a'},
        {files.link, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, ELOOP},
        {files.dir / "missing", O_RDONLY | O_CLOEXEC, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        EXPECT_EQ(AnswerWithin(3000, [&] { return OpenAndRead(c.path, c.flags); }), c.answer);
    }
}

// The buffered file asks for the same open; the block file then refuses an empty file as well, and
// answers ENODATA for every file it does not read.
TEST(RegularFile, BufferedAndBlockFilesOpenOnlyRegularFiles) {
    SpecialFiles files;
    const struct {
        std::string path;
        unsigned flags;
        int answer;
    } cases[] = {
        {files.regular, SF_READ | SF_REGULAR, 0},
        {files.empty, SF_READ | SF_REGULAR, 0},
        {files.fifo, SF_READ | SF_REGULAR, ENXIO},
        {files.zero, SF_READ | SF_REGULAR, ENXIO},
        {files.dir.Path(), SF_READ | SF_REGULAR, EISDIR},
        {files.link, SF_READ | SF_REGULAR | SF_NOFOLLOW, ELOOP},
        {files.fifo, SF_WRITE | SF_REGULAR, ENXIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AnswerWithin(3000,
                               [&] {
                                   StdFile file;
                                   const int error = file.Open(Wide(c.path).c_str(), c.flags);
                                   return error == 0 && !file.IsOpen() ? -1 : error;
                               }),
                  c.answer);
    }
    const std::string blockCases[] = {files.fifo, files.zero, files.socket, files.empty};
    for (const std::string& path : blockCases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(AnswerWithin(3000,
                               [&] {
                                   CBlockFile file;
                                   return file.Open(Wide(path).c_str(), SF_READ | SF_REGULAR_DATA);
                               }),
                  ENODATA);
    }
}
