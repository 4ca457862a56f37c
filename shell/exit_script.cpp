#include "shell/exit_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string ExitScriptText(const std::string& directoryUtf8) {
    std::string text = "cd -- '";
    for (char c : directoryUtf8) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    text += "'\n";
    return text;
}

int WriteExitScript(const std::string& fileUtf8, const std::string& directoryUtf8) {
    const int fd = open(fileUtf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string text = ExitScriptText(directoryUtf8);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}
