/*
 * Puts a recorder in place of the file commands' message box and sets the copy step and batch
 * answers back before a test runs. A test queues its answers, calls a command and then checks the
 * recorded texts and styles, which grow in step. The recorders are static because RecordBox is a
 * static function with no object to reach, so SetUp has to empty them.
 */
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/win.h"
#include "panels/file_ops/copy_engine.h"
#include "tests/panels/panel_fixture.h"

// The panels' fixture with every box of the file commands recorded and answered from a queue
// (Skip when it runs dry), and helpers for fixture trees.
class FileOpsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        boxes.clear();
        styles.clear();
        answers.clear();
        FileOpsMessageBox = RecordBox;
        CopyDataStep = DefaultCopyDataStep;
        ResetBatchAnswers();
    }
    void TearDown() override {
        FileOpsMessageBox = nullptr;
        CopyDataStep = DefaultCopyDataStep;
        delete CopyWindow;
        CopyWindow = nullptr;
        PanelTest::TearDown();
    }

    static int RecordBox(const Westring& text, const wchar_t* second, char style) {
        styles.push_back(style);
        // The two texts are joined as "first | second"; a null second leaves nothing after the
        // bar.
        boxes.push_back(Westring(text).ToUtf8().Data() + std::string(" | ") +
                        (second ? Westring(second).ToUtf8().Data() : ""));
        if (answers.empty()) return 's';
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    static std::wstring W(const std::string& path) { return Westring(path.c_str()).Data(); }

    static void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            }
            close(fd);
        }
        // The umask may clear bits of the mode passed to open, and a file that already exists
        // keeps its old mode, so the mode is set here once more.
        chmod(path.c_str(), mode);
    }
    static std::string ReadFile(const std::string& path) {
        std::string bytes;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A failed open gives this text, which keeps it apart from an empty file.
        if (fd < 0) return "<missing>";
        char chunk[65536];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
        close(fd);
        return bytes;
    }
    static bool Exists(const std::string& path) {
        struct stat status;
        // lstat looks at the link itself, so a link without a target exists too.
        return lstat(path.c_str(), &status) == 0;
    }
    // Names in a directory (".", ".." left out), sorted.
    static std::vector<std::string> Names(const std::string& path);

    static std::vector<std::string> boxes;
    static std::vector<char> styles;  // of each box, in turn
    static std::deque<int> answers;
};
