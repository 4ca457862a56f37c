/*
 * Builds a shell line that changes to a directory and writes it to a file, reporting failure as an
 * errno value.
 */
#include "shell/exit_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/shell_quote.h"

std::string ExitScriptText(const std::string& directoryUtf8) {
    // The decoding keeps every byte, so the quoted name is the directory's own.
    return std::string("cd -- ") + SingleQuote(Westring(directoryUtf8.c_str())).ToUtf8().Data() + "\n";
}

int WriteExitScript(const std::string& fileUtf8, const std::string& directoryUtf8) {
    const int fd = open(fileUtf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const std::string text = ExitScriptText(directoryUtf8);
    size_t done = 0;
    int error = 0;
    // write may accept fewer bytes than asked, so the loop resumes at done; an interrupted call is
    // simply repeated.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A failure at close counts too, but does not replace an earlier write error.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}
