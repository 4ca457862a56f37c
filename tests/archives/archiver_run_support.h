#pragma once

// The archiver commands of the archive tests run for real: each line through /bin/sh, its exit
// status from waitpid (-1 for a child ended by a signal, as the program's command runner answers),
// the program looked up on PATH, list files in the private temporary directory. Every line that ran
// is recorded with the contents of the list files it named; a scripted status replaces the run.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "panels/panel.h"
#include "tests/foundation/scratch_dir.h"

namespace archive_test {

struct RanLine {
    std::string line;
    std::vector<std::string> listLines;  // of the list file the line names, if any
};

// Installs the archiver run hooks for the object's life.
class ArchiverRunner {
public:
    ArchiverRunner();
    ~ArchiverRunner();
    ArchiverRunner(const ArchiverRunner&) = delete;
    ArchiverRunner& operator=(const ArchiverRunner&) = delete;

    static std::vector<RanLine> lines;
    // When not empty, each run takes the front status instead of running the line.
    static std::deque<int> scripted;
};

// Two panels on a headless 80 x 25 console with the archive hooks installed; the messages of the
// archive commands and the file commands' boxes are recorded (boxes answered from a queue, Skip
// when it runs dry).
class ArchivePanelsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Reads the panel from a directory.
    void Read(int index, const std::string& directory);
    // Opens the archive file (in the panel's directory) as the panel's level.
    bool Open(int index, const std::string& name);
    // Lists the panel's level again after its file changed.
    void Reopen(int index);
    // Selects the named entries of the panel; false when one is missing.
    bool Select(int index, const std::vector<std::string>& names);
    void SetCurrent(int index, const std::string& name);
    // Whether the panel lists an entry of that name.
    bool Lists(int index, const std::string& name);
    // Types the text into the focused field of the next dialog (replacing its text), then Enter.
    void TypeThenEnter(const std::string& text);
    // "F dir|name size" lines of an archive file, as the lister reads it.
    std::vector<std::string> Members(const std::string& path);

public:
    static std::vector<std::string> messages;  // "text | detail"
    // Run as each message is recorded (while its box would be up); reset for every test.
    static std::function<void()> atMessage;
    static std::deque<int> answers;

protected:
    ScratchDir scratch;
    ArchiverRunner runner;

private:
    std::unique_ptr<ScopedHeadlessConsole> console_;
    TPanel panels_[2];
};

// The first free "YV#<pid>.<n>" name in the directory (the private temporary directory when null).
void MakeListName(Westring& path, const wchar_t* directory);

// The line through /bin/sh without a terminal (its standard streams on /dev/null): the exit status,
// -1 when a signal ended it.
int RunLineWithShell(const std::string& line);

// The full path of a program on PATH, empty when there is none.
std::string ProgramPath(const std::string& name);

}  // namespace archive_test
